#pragma once

#include "engine/PluginCrashRecovery.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

// One silent reload, shared by its loader thread and the steps that the
// loader posts to the message thread.
struct PluginCrashRecovery::ReloadJob
{
    // Set by the request on the message thread before the loader starts;
    // read-only afterwards.
    juce::WeakReference<PluginCrashRecovery> owner; // read on the message thread only
    int stripIndex = -1;
    int slot = -1;
    uint64_t generation = 0;                       // the slot's generation at the request
    juce::PluginDescription description;           // the slot's last installed plug-in
    juce::MemoryBlock state;                       // the slot's last good state
    double sampleRate = 0.0;
    int blockSize = 0;
    juce::String formatTag;

    // Written by the loader before it posts the creation; read by the
    // completion, which the posting orders after the write.
    int64_t startNanos = 0;
    uint64_t startResidentKb = 0;

    // Message thread only: written by the creation step, taken by the
    // completion or destroyed by the shut-down.
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;

    // Signalled by the creation step, or by the shut-down to release a
    // loader whose creation step will not run.
    juce::WaitableEvent created;
};

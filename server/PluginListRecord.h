#pragma once

#include "net/PluginRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The plug-in list that clients receive: one PluginList record filled from
// a copy of the catalogue, in catalogue order, at most kNetPluginListMax
// entries, always sent whole. Pure functions on their arguments: any thread.
struct PluginListRecord
{
    // The record for these descriptions (on the heap: about 3.6 MB).
    static std::unique_ptr<ToviNet::PluginListPayload> build (const juce::Array<juce::PluginDescription>& types);

    // 0 for exactly "VST3", 1 for exactly "AudioUnit", 2 for any other name.
    static ToviNet::PluginFormatCode formatCode (const juce::String& formatName) noexcept;

    // For the log: how many of the first count descriptions are by or of
    // Waves (manufacturer, name or file, any letter case), each counted once.
    static int countShellPlugins (const juce::Array<juce::PluginDescription>& types, int count);
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Direct processing of a hosted plug-in instance: the strip hands a small
// plug-in its block in place, without the framework's general buffer mapping.
// This is the project's own extension of juce::AudioPluginInstance, kept
// beside the instance because the framework is used unmodified.
//
// One object per installed instance. It refers to the instance and must be
// destroyed before it. The instance's prepareToPlay and releaseResources go
// through this object, so the direct path always knows whether the instance
// is active; nothing else may prepare or release an instance that has one.
//
// This base answers false to the three direct-processing operations, so the
// strip falls back to the instance's processBlock; VST3 instances get
// Vst3DirectProcessing from createFor.
class PluginDirectProcessing
{
public:
    // The thread that owns the instance, before the instance is installed.
    // Allocates.
    static std::unique_ptr<PluginDirectProcessing> createFor (juce::AudioPluginInstance& instance);

    explicit PluginDirectProcessing (juce::AudioPluginInstance& instanceToDrive) noexcept;
    virtual ~PluginDirectProcessing() = default;

    PluginDirectProcessing (const PluginDirectProcessing&) = delete;
    PluginDirectProcessing& operator= (const PluginDirectProcessing&) = delete;

    // The thread that installs or re-formats the instance, while no render
    // thread can reach it. Lets the plug-in's exceptions pass.
    virtual void prepareToPlay (double sampleRate, int blockSize);

    // Any non-render thread, while no render thread can reach the instance
    // (under the strip's plug-in lock once it is installed). Lets the
    // plug-in's exceptions pass; the instance counts as released either way.
    virtual void releaseResources();

    // Right after every prepareToPlay, on the same thread. True when the
    // direct path is now prepared. Allocates.
    virtual bool initDirectProcessing (double sampleRate, int blockSize);

    // Render thread, under the strip's plug-in lock: processes the buffer in
    // place and returns true, or returns false without touching the buffer
    // or the plug-in. Allocates nothing, never waits. Lets the plug-in's
    // exceptions pass.
    virtual bool processDirect (juce::AudioBuffer<float>& buffer);

    // Any thread.
    virtual bool isDirectProcessingReady() const;

protected:
    juce::AudioPluginInstance& instance;
};

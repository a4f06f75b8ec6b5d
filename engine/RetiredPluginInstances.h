#pragma once

#include "engine/PluginDirectProcessing.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <mutex>
#include <vector>

// Where a strip's plug-in instances go once they have left their slot, so
// that every instance is destroyed on the message thread. A VST3 instance
// runs a timer there (it hands parameter changes made elsewhere to the
// plug-in's controller) and posts calls to it; destroyed on any other
// thread, its members die while that timer may be inside them, and its
// destructor waits for the message thread, which may be waiting for the
// destroying thread.
//
// An instance is handed in only once no render thread can reach it any more:
// it was detached under the strip's plug-in lock, which every render thread
// holds while it calls a slot's instance.
//
// Threads: retire from any thread. On the message thread the instance is
// destroyed at once; from elsewhere it waits here and a step posted to the
// message thread destroys it. Instances whose step never runs (the message
// loop has ended) are destroyed by the destructor, on the message thread.
class RetiredPluginInstances
{
public:
    RetiredPluginInstances();

    // Message thread (the strip's destruction): destroys every instance
    // still waiting here.
    ~RetiredPluginInstances();

    RetiredPluginInstances (const RetiredPluginInstances&) = delete;
    RetiredPluginInstances& operator= (const RetiredPluginInstances&) = delete;

    // Any thread but a render thread, never under the strip's plug-in lock:
    // the instance, with its direct path if it has one (destroyed first), is
    // destroyed on the message thread.
    void retire (std::unique_ptr<juce::AudioPluginInstance> instance,
                 std::unique_ptr<PluginDirectProcessing> direct = {});

private:
    // Declared in this order so that the direct path, which refers to the
    // instance, is destroyed first.
    struct Retired
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::unique_ptr<PluginDirectProcessing> direct;
    };

    // Shared with the posted steps, which may run after this object is gone.
    struct Waiting
    {
        std::mutex lock; // guards retired
        std::vector<Retired> retired;

        // Message thread.
        void destroyAll();
    };

    std::shared_ptr<Waiting> waiting_;
};

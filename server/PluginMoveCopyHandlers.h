#pragma once

#include "net/ToviProtocol.h"
#include "server/MessageThreadPost.h"

#include <juce_audio_processors/juce_audio_processors.h>

struct EngineState;

namespace ToviNet
{
class ToviCommandServer;
}

// PluginMove, PluginCopy and FxChainCopy: a client moves a slot's instance
// to another slot (swapping it with what was there), puts a new instance of a
// slot's plug-in with the same state into another slot, or copies all eight
// slots of one strip onto another. Each replies with a PluginLoadAckPayload
// that echoes the destination (slot 0 for a chain copy).
//
// Threads: the handler thread of the requesting client, which hands the work
// to the message thread and waits for it at most moveTimeoutMs, copyTimeoutMs
// or chainTimeoutMs (less when the handler thread is told to exit). There
// the copies read the source and create the new instances (instances are
// made there, and a VST3 state is read there), and the move loads the
// instances again (a VST3 instance is prepared there under the framework's
// message lock, which a handler thread that a stop waits for must never
// take). Work that timed out still lands when it runs; work dropped unrun at
// shut-down is answered as such. An exception a plug-in throws never leaves
// a handler or the posted work: the reply then fails and names it.
class PluginMoveCopyHandlers
{
public:
    static constexpr int kSvrPluginLoadTimeoutMs = 30'000;
    static constexpr int kSvrFxChainCopyTimeoutMs = 60'000;

    struct Services
    {
        EngineState& engine;
        juce::AudioPluginFormatManager& formats; // used on the message thread only
        PostToMessageThread postToMessageThread;
        int moveTimeoutMs = kSvrPluginLoadTimeoutMs;
        int copyTimeoutMs = kSvrPluginLoadTimeoutMs;
        int chainTimeoutMs = kSvrFxChainCopyTimeoutMs;
    };

    explicit PluginMoveCopyHandlers (Services servicesToUse) : services_ (std::move (servicesToUse)) {}

    ToviNet::PluginLoadAckPayload move (const ToviNet::PluginMovePayload& request) const;
    ToviNet::PluginLoadAckPayload copy (const ToviNet::PluginCopyPayload& request) const;

    // Slots whose instance cannot be created keep what they held and still
    // count as copied; slots empty in the source are emptied.
    ToviNet::PluginLoadAckPayload copyChain (const ToviNet::FxChainCopyPayload& request) const;

    static void install (ToviNet::ToviCommandServer& commandServer, Services services);

private:
    Services services_;
};

#pragma once

#include "net/ToviProtocol.h"
#include "server/MessageThreadPost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

struct EngineState;

namespace ToviNet
{
class ToviCommandServer;
}

// PluginLoad and PluginUnload: a client puts a plug-in of the server's
// catalogue into a slot, or empties a slot. Both reply with a
// PluginLoadAckPayload that echoes the request's channel and slot.
//
// Threads: the handler thread of the requesting client. A load finds the
// plug-in there, then creates the instance on the message thread (plug-in
// instances are made there, under the plug-in module lock) and waits for it
// at most timeoutMs (less when the handler thread is told to exit); the
// posted work always wakes the waiter, also when it throws or is dropped
// unrun. A load that timed out still installs the plug-in when its work
// runs. An unload never waits for the message thread.
class PluginLoadHandlers
{
public:
    static constexpr int kSvrPluginLoadTimeoutMs = 30'000;

    struct Services
    {
        EngineState& engine;                     // strips and the engine's format
        juce::KnownPluginList& catalogue;        // read through getTypes (its own lock)
        juce::AudioPluginFormatManager& formats; // used on the message thread only
        PostToMessageThread postToMessageThread;
        int timeoutMs = kSvrPluginLoadTimeoutMs;
    };

    explicit PluginLoadHandlers (Services servicesToUse) : services_ (std::move (servicesToUse)) {}

    ToviNet::PluginLoadAckPayload load (const ToviNet::PluginLoadPayload& request) const;
    ToviNet::PluginLoadAckPayload unload (const ToviNet::PluginUnloadPayload& request) const;

    // Fills the command server's load and unload slots.
    static void install (ToviNet::ToviCommandServer& commandServer, Services services);

    // The catalogue entry a load names, in three passes over a fresh copy of
    // the catalogue each: the identifier and a non-zero uniqueId; the
    // identifier alone; a non-empty identifier as the start of an entry's.
    // Any thread.
    static std::optional<juce::PluginDescription> findInCatalogue (const juce::KnownPluginList& catalogue,
                                                                   const juce::String& identifier,
                                                                   uint32_t uniqueId);

    // The plug-in type that the "[PLUG-INIT]" lines name: "VST3", "AU" or "builtin".
    static const char* diagnosticType (const juce::PluginDescription& description) noexcept;

private:
    Services services_;
};

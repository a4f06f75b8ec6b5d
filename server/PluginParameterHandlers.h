#pragma once

#include "net/ToviProtocol.h"
#include "server/MessageThreadPost.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

struct EngineState;

namespace ToviNet
{
class ToviCommandServer;
}

// What clients read and change in a loaded plug-in: one parameter (relayed
// to the other clients), the parameter list, the preset list and the choice
// of a preset, and the whole state. A bad channel or slot is ignored by the
// setters and answered with an empty list or a refusal by the others.
//
// Threads: the handler thread of the requesting client. Parameters and
// presets are read and set there, under the strip's plug-in lock. A state is
// read and written on the message thread, under that lock (a VST3 plug-in's
// state calls take the framework's message lock, which must never be waited
// for while a strip's lock is held); the handler waits for it at most
// timeoutMs. An exception a plug-in throws never leaves a handler.
class PluginParameterHandlers
{
public:
    static constexpr int kSvrStateTimeoutMs = 30'000;

    struct Services
    {
        EngineState& engine;
        ToviNet::ToviCommandServer& commandServer; // relays parameter changes
        PostToMessageThread postToMessageThread;
        int timeoutMs = kSvrStateTimeoutMs;
    };

    explicit PluginParameterHandlers (Services servicesToUse) : services_ (std::move (servicesToUse)) {}

    // Sets the normalised value as sent and marks the slot's state for the
    // next capture; a change that was applied goes to every other greeted
    // client as PluginParamChanged.
    void paramChange (const ToviNet::PluginParamChangePayload& change, int clientId) const;

    // Never null: the first 512 parameters of the slot's instance.
    std::unique_ptr<ToviNet::PluginParamListPayload> paramList (const ToviNet::PluginParamRequestPayload& request) const;

    // Empty for an empty slot, a bad address, a plug-in that throws, or a
    // message thread that did not get to it in time.
    juce::MemoryBlock state (uint32_t channel, uint32_t slot) const;

    // data holds size bytes during the call only.
    void setState (uint32_t channel, uint32_t slot, const void* data, uint32_t size) const;

    // Never null: the first 128 programs of the slot's instance.
    std::unique_ptr<ToviNet::PluginPresetListPayload> presetList (const ToviNet::PluginPresetRequestPayload& request) const;

    ToviNet::PluginLoadAckPayload presetLoad (const ToviNet::PluginPresetLoadPayload& request) const;

    // Fills the command server's seven parameter, preset and state slots.
    static void install (ToviNet::ToviCommandServer& commandServer, Services services);

private:
    Services services_;
};

#pragma once

#include "net/ToviProtocol.h"

#include <cstdint>

struct EngineState;

namespace ToviNet
{
class ToviCommandServer;
}

// The five commands that change one strip's mixing settings: gains, pan,
// mute, solo, effect bypass and name; routing; effect bypass alone; one
// slot's state byte; one slot's sidechain source. None of them replies.
// A channel outside 1 to 64 (or a slot above 7) is ignored silently.
//
// Threads: the handler thread of the client that sent the command. Every
// setting is one atomic store that the engine picks up with its next block;
// only the name takes a lock (the strip's nameLock, which the engine never
// takes). Several clients may set the same strip at once: the last store
// of each field wins.
class ChannelSettingsHandlers
{
public:
    explicit ChannelSettingsHandlers (EngineState& engineToUse) noexcept : engine_ (engineToUse) {}

    // Gains and pan as sent, the three flags, the name unless it is empty
    // or blank, then the solo count over all 64 strips.
    void channelUpdate (const ToviNet::ChannelUpdatePayload& update) const;

    // Stores the four routing codes after one "[ROUTE-NET]" server-log line,
    // or refuses the whole update with a "[ROUTE-NET][REJECT]" line when a
    // code lies outside the accepted ranges.
    void routingUpdate (const ToviNet::RoutingUpdatePayload& update) const;

    void channelBypass (uint32_t channel, bool bypass) const;
    void pluginSlotState (const ToviNet::PluginSlotStatePayload& update) const;
    void pluginSidechain (const ToviNet::PluginSidechainPayload& update) const;

    // Fills the command server's five setter slots with these handlers; the
    // engine state must outlive the slots' use.
    static void install (ToviNet::ToviCommandServer& commandServer, EngineState& engineState);

private:
    EngineState& engine_;
};

#pragma once

#include "net/ToviProtocol.h"

#include <cstdint>
#include <functional>
#include <vector>

struct ChannelReorderState;
struct EngineState;

namespace ToviNet
{
class ToviCommandServer;
}

// ChannelSwap and ChannelMove: a client exchanges two channel strips, or
// takes one out of its place and inserts it at another, shifting the strips
// in between by one. What moves with a channel: its plug-in instances (taken
// and loaded again, never re-created), gains, pan, mute, solo, effect bypass,
// stereo flag, name, slot state bytes and routing entry. Sidechain sources,
// remembered slot names, crash bookkeeping, meters and monitoring stay with
// the strip position. The reply echoes nothing: success, or "Invalid
// channels".
//
// Threads: the handler thread of the requesting client. Moves and swaps run
// one at a time (the reorder mutex; a request that finds it taken waits and
// is counted). While one runs, the engine renders silence and calls no
// plug-in; the takes wait for a block that is still rendering a strip, so no
// render thread ever uses a slot while it moves, and every displaced
// instance is deleted here, never on a render thread. Afterwards the output
// fades in over four blocks. An exception a plug-in throws never leaves a
// handler: the engine is released and the reply fails.
class ChannelReorderHandlers
{
public:
    ChannelReorderHandlers (EngineState& engineToUse, ChannelReorderState& stateToUse) noexcept
        : engine_ (engineToUse), state_ (stateToUse)
    {
    }

    ToviNet::PluginLoadAckPayload swap (const ToviNet::ChannelSwapPayload& request) const;
    ToviNet::PluginLoadAckPayload move (const ToviNet::ChannelMovePayload& request) const;

    static void install (ToviNet::ToviCommandServer& commandServer, EngineState& engine, ChannelReorderState& state);

private:
    // Strip strips[k] receives what strip strips[sourceOf[k]] held (0-based).
    struct Plan
    {
        std::vector<int> strips;
        std::vector<size_t> sourceOf;
    };

    // How a reorder is logged.
    struct Kind
    {
        const char* type;
        const char* logKey;
        const char* firstKey;
        const char* secondKey;
    };

    // Both requests: checks the channel pair, makes the plan from the
    // 0-based strip indices, and carries it out silenced and serialised.
    ToviNet::PluginLoadAckPayload reorder (uint32_t first, uint32_t second, const Kind& kind,
                                           const std::function<Plan (int, int)>& makePlan) const;

    EngineState& engine_;
    ChannelReorderState& state_;
};

#pragma once

#include "net/ToviProtocol.h"
#include "server/MessageThreadPost.h"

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
// Threads: the handler thread of the requesting client takes the reorder
// mutex, so that moves and swaps run one at a time (a request that finds it
// taken waits and is counted, until the handler thread is told to exit), and
// hands the reorder to the message thread, waiting for it at most timeoutMs
// (less when told to exit). The loads of a reorder prepare the instances and
// read their first state there: for a VST3 instance both take the
// framework's message lock, which a handler thread that a stop waits for
// must never take. While a reorder runs, the engine renders silence and
// calls no plug-in; the takes wait for a block that is still rendering a
// strip, so no render thread ever uses a slot while it moves, and every
// displaced instance is deleted on the message thread. Afterwards the output
// fades in over four blocks. A reorder that timed out still runs; one
// dropped unrun at shut-down is answered as such. An exception a plug-in
// throws never leaves a handler: the engine is released and the reply fails.
class ChannelReorderHandlers
{
public:
    static constexpr int kSvrReorderTimeoutMs = 60'000;

    ChannelReorderHandlers (EngineState& engineToUse, ChannelReorderState& stateToUse,
                            PostToMessageThread postToMessageThread, int timeoutMs = kSvrReorderTimeoutMs)
        : engine_ (engineToUse), state_ (stateToUse), post_ (std::move (postToMessageThread)), timeoutMs_ (timeoutMs)
    {
    }

    ToviNet::PluginLoadAckPayload swap (const ToviNet::ChannelSwapPayload& request) const;
    ToviNet::PluginLoadAckPayload move (const ToviNet::ChannelMovePayload& request) const;

    static void install (ToviNet::ToviCommandServer& commandServer, EngineState& engine, ChannelReorderState& state,
                         PostToMessageThread postToMessageThread);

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
    // 0-based strip indices, and has it carried out, serialised.
    ToviNet::PluginLoadAckPayload reorder (uint32_t first, uint32_t second, const Kind& kind,
                                           const std::function<Plan (int, int)>& makePlan) const;

    // Message thread: carries the plan out with the engine silenced.
    static ToviNet::PluginLoadAckPayload relocateSilenced (EngineState& engine, ChannelReorderState& state,
                                                           uint32_t first, uint32_t second, const Kind& kind,
                                                           const Plan& plan);

    EngineState& engine_;
    ChannelReorderState& state_;
    PostToMessageThread post_;
    int timeoutMs_;
};

/*
 * Carries out channel swaps and moves as a plan that maps each affected strip to the strip whose
 * contents it receives. The request thread checks the channels, builds the plan, takes the reorder
 * mutex and posts the work to the message thread. That work silences the engine through a scoped
 * guard, empties every strip of the plan into snapshots before writing any back, then arms a fade.
 * Snapshots own the plug-in instances while they are out of every strip. The reply travels back
 * through a shared reply object that the request thread reads after its wait ends or times out.
 */
#include "server/ChannelReorderHandlers.h"

#include "diagnostics/ReorderLogCoalescer.h"
#include "diagnostics/ServerLog.h"
#include "engine/EngineState.h"
#include "engine/ExceptionText.h"
#include "engine/ServerChannelStrip.h"
#include "net/ToviCommandServer.h"
#include "platform/MonotonicClock.h"
#include "server/ChannelReorderState.h"
#include "server/ClientRequestChecks.h"
#include "server/MessageThreadWait.h"
#include "server/SharedAckReply.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace
{

// Silences the engine from its creation to its end, and times the operation.
class ServerReorderGuard
{
public:
    // The start time is stored before the flag is raised, so anything that sees the flag already
    // finds a start time.
    ServerReorderGuard (std::atomic<bool>& inProgressToSet, ChannelReorderState& stateToUse) noexcept
        : inProgress (inProgressToSet), state (stateToUse), startNs (tovi::platform::monotonicRawNanos())
    {
        state.reorderStartNs_.store (startNs);
        inProgress.store (true);
    }

    // Runs on every exit from the scope, a throw included, so the engine is never left silenced.
    // The duration is bucketed first; e.g. 3 ms passes the 50 us and 500 us bounds but not 5 ms,
    // so it lands in bucket 2.
    ~ServerReorderGuard()
    {
        const auto elapsedNs = static_cast<uint64_t> (tovi::platform::monotonicRawNanos() - startNs);
        state.reorderHistogram_[ChannelReorderState::bucketFor (elapsedNs)].fetch_add (1, std::memory_order_relaxed);
        inProgress.store (false);
        state.reorderStartNs_.store (0);
    }

    ServerReorderGuard (const ServerReorderGuard&) = delete;
    ServerReorderGuard& operator= (const ServerReorderGuard&) = delete;

private:
    std::atomic<bool>& inProgress;
    ChannelReorderState& state;
    const int64_t startNs;
};

constexpr int kExitCheckMs = 50;

// Takes the reorder mutex, counting a request that has to wait for it. The
// wait has no limit, but ends unlocked when the calling thread is told to
// exit (a stop of the command server waits for this thread).
std::unique_lock<std::timed_mutex> lockReorder (ChannelReorderState& state)
{
    // The fast path counts nothing; only a request that finds the mutex held is counted, both as a
    // failed try and as blocked.
    std::unique_lock lock (state.reorderMutex_, std::try_to_lock);

    if (lock.owns_lock())
        return lock;

    state.reorderTryLockFails_.fetch_add (1, std::memory_order_relaxed);
    state.reorderBlocked_.fetch_add (1, std::memory_order_relaxed);

    const auto before = tovi::platform::monotonicRawNanos();

    // Waits in 50 ms slices so that an exit request is seen within about that long. On exit the
    // lock comes back unowned, and the caller must check owns_lock.
    while (! lock.try_lock_for (std::chrono::milliseconds (kExitCheckMs)))
        if (juce::Thread::currentThreadShouldExit())
            break;

    const auto waited = tovi::platform::monotonicRawNanos() - before;

    // Skips a reading that did not advance; the time waited is added even when the loop ended for
    // an exit.
    if (waited > 0)
        state.reorderWaitTotalNs_.fetch_add (static_cast<uint64_t> (waited), std::memory_order_relaxed);

    return lock;
}

// What moves with a channel from one strip to another.
struct StripSnap
{
    float inputGainDb = 0.0f;
    float outputGainDb = 0.0f;
    float pan = 0.0f;
    bool mute = false;
    bool soloed = false;
    bool fxBypass = false;
    bool isStereo = true;
    juce::String name;
    ServerRouting routing;
    ServerChannelStrip::PerSlot<uint8_t> slotStates {};
    // Owns the taken instances, so a snapshot destroyed with plug-ins still in it deletes them on
    // the thread that destroys it.
    ServerChannelStrip::PerSlot<std::unique_ptr<juce::AudioPluginInstance>> plugins;
};

// Empties the strip into a snapshot: its settings, then each slot's
// instance, taken as a take does it (waiting for a render thread that is
// still in the strip).
StripSnap takeOut (ServerChannelStrip& strip, const ServerRouting& routing)
{
    StripSnap snap;
    snap.inputGainDb = strip.inputGainDb.load();
    snap.outputGainDb = strip.outputGainDb.load();
    snap.pan = strip.pan.load();
    snap.mute = strip.mute.load();
    snap.soloed = strip.soloed.load();
    snap.fxBypass = strip.fxBypass.load();
    snap.isStereo = strip.isStereo;
    {
        const juce::ScopedLock lock (strip.nameLock);
        snap.name = strip.name;
    }
    snap.routing = routing;

    for (int slot = 0; slot < ServerChannelStrip::kNumSlots; ++slot)
    {
        const auto s = static_cast<size_t> (slot);
        snap.slotStates[s] = strip.slotState[s].load();
        // takePlugin moves ownership into the snapshot; a slot without an instance gives an empty
        // pointer, which putIn skips.
        snap.plugins[s] = strip.takePlugin (slot);
    }

    return snap;
}

// Writes a snapshot into a strip. Returns the first failed load (the
// instance is then lost: its prepare threw); the other slots still load.
juce::Result putIn (StripSnap& snap, ServerChannelStrip& strip, ServerRouting& routing, double sampleRate,
                    int blockSize)
{
    strip.inputGainDb.store (snap.inputGainDb);
    strip.outputGainDb.store (snap.outputGainDb);
    strip.pan.store (snap.pan);
    strip.mute.store (snap.mute);
    strip.soloed.store (snap.soloed);
    strip.fxBypass.store (snap.fxBypass);
    strip.isStereo = snap.isStereo;
    {
        const juce::ScopedLock lock (strip.nameLock);
        strip.name = snap.name;
    }
    routing = snap.routing;

    auto result = juce::Result::ok();

    // Only slots that held an instance are loaded. Under relocate an empty snapshot slot leaves
    // its target slot empty, because every strip of the plan was already emptied. A moved instance
    // is consumed even when its load fails, and only the first failure is kept, so later slots of
    // this strip still load.
    for (int slot = 0; slot < ServerChannelStrip::kNumSlots; ++slot)
        if (auto& instance = snap.plugins[static_cast<size_t> (slot)])
            if (const auto loaded = strip.loadPlugin (slot, std::move (instance), sampleRate, blockSize);
                loaded.failed() && result.wasOk())
                result = loaded;

    // After the loads, which set the state of every slot they fill to 0.
    for (size_t s = 0; s < snap.slotStates.size(); ++s)
        strip.slotState[s].store (snap.slotStates[s]);

    return result;
}

// Strip strips[k] receives what strip strips[sourceOf[k]] held. Message
// thread, with the engine silenced.
juce::Result relocate (EngineState& engine, const std::vector<int>& strips, const std::vector<size_t>& sourceOf)
{
    // Every strip of the plan is emptied before any is filled, so a strip that is both source and
    // target never overwrites its own instance. For example, a swap of strips 0 and 1 snapshots
    // both, then strip 0 gets snaps[1] and strip 1 gets snaps[0].
    std::vector<StripSnap> snaps;
    snaps.reserve (strips.size());

    for (const auto index : strips)
        snaps.push_back (takeOut (*engine.strips_[static_cast<size_t> (index)], engine.routing_[static_cast<size_t> (index)]));

    // Read once, so every load in the plan is prepared with the same rate and block size.
    const auto rate = engine.currentSampleRate_.load();
    const auto blockSize = engine.currentBlockSize_.load();
    auto result = juce::Result::ok();

    // For the plans built in this file, sourceOf is a permutation of 0 to n-1, so each snapshot is
    // written back exactly once. The first failing strip's result is kept and the rest still run.
    for (size_t k = 0; k < strips.size(); ++k)
    {
        const auto index = static_cast<size_t> (strips[k]);

        if (const auto put = putIn (snaps[sourceOf[k]], *engine.strips_[index], engine.routing_[index], rate, blockSize);
            put.failed() && result.wasOk())
            result = put;
    }

    return result;
}

ToviNet::PluginLoadAckPayload finish (const juce::Result& result)
{
    // Starts from the refusal layout with empty text and then sets success from the result; only a
    // failed result carries its message.
    auto reply = ackRefusal (0, 0, "");
    reply.success = result.wasOk() ? 1 : 0;

    if (result.failed())
        reply.errorMessage = result.getErrorMessage();

    return reply;
}

} // namespace

ToviNet::PluginLoadAckPayload ChannelReorderHandlers::swap (const ToviNet::ChannelSwapPayload& request) const
{
    // Strips a and b, each taking the other's snapshot.
    return reorder (request.channelA, request.channelB, { "swap", "reorder-swap-ok", " chA=", " chB=" },
                    [] (int a, int b) { return Plan { { a, b }, { 1, 0 } }; });
}

ToviNet::PluginLoadAckPayload ChannelReorderHandlers::move (const ToviNet::ChannelMovePayload& request) const
{
    return reorder (request.srcChannel, request.dstChannel, { "move", "reorder-move-ok", " src=", " dst=" },
                    [] (int s, int d)
                    {
                        const auto lo = std::min (s, d);
                        const auto n = static_cast<size_t> (std::max (s, d) - lo + 1);
                        Plan plan;

                        // Towards higher numbers the strips in between move down by
                        // one and the source lands at the top; towards lower numbers
                        // the reverse.
                        for (size_t k = 0; k < n; ++k)
                        {
                            plan.strips.push_back (lo + static_cast<int> (k));
                            // For example, a move from 1 to 3 gives lo 1 and n 3, strips 1, 2, 3
                            // and sourceOf 1, 2, 0, so the strip at 3 receives the old strip 1. A
                            // move from 3 to 1 gives sourceOf 2, 0, 1, so the strip at 1 receives
                            // the old strip 3.
                            plan.sourceOf.push_back (s < d ? (k + 1) % n : (k + n - 1) % n);
                        }

                        return plan;
                    });
}

ToviNet::PluginLoadAckPayload ChannelReorderHandlers::relocateSilenced (EngineState& engine, ChannelReorderState& state,
                                                                        uint32_t first, uint32_t second,
                                                                        const Kind& kind, const Plan& plan)
{
    try
    {
        const ServerReorderGuard silenced (engine.reorderInProgress_, state);
        // Numbered inside the silenced scope, so every attempt takes a sequence number, yet only
        // successful ones are logged.
        const auto seq = state.reorderSeq_.fetch_add (1) + 1;

        const auto result = relocate (engine, plan.strips, plan.sourceOf);

        // Packs the 0-based channels, second in the upper 16 bits and first in the lower; e.g.
        // channels 3 and 5 give (4 << 16) | 2. The fade is armed even when a load failed.
        engine.pendingReorderPair_.store (static_cast<int> (((second - 1) << 16) | (first - 1)));
        engine.startReorderFade();

        if (result.wasOk())
            reorderLogCoalescer().emit (kind.logKey,
                                        "[REORDER-SEQ " + juce::String (seq) + " type=" + kind.type + kind.firstKey
                                            + juce::String (first) + kind.secondKey + juce::String (second)
                                            + " result=ok]",
                                        [] (const juce::String& line) { toviServerLog (line); });
        return finish (result);
    }
    catch (...)
    {
        // By the time this runs, the guard has already been destroyed by unwinding, so the engine
        // is released before the failure reply is built.
        return finish (juce::Result::fail ("Channel " + juce::String (kind.type) + " threw: " + currentExceptionText()));
    }
}

ToviNet::PluginLoadAckPayload ChannelReorderHandlers::reorder (uint32_t first, uint32_t second, const Kind& kind,
                                                               const std::function<Plan (int, int)>& makePlan) const
{
    // Checked before any conversion, so makePlan always gets two distinct valid 0-based indices;
    // equal channels are refused here.
    if (! isValidChannel (first) || first == second || ! isValidChannel (second))
        return ackRefusal (0, 0, kInvalidChannelsText);

    auto plan = makePlan (static_cast<int> (first - 1), static_cast<int> (second - 1));
    // The plan is built before the lock is taken. The lock is then held until this function
    // returns, which covers the whole wait for the message thread.
    const auto lock = lockReorder (state_);

    // Given up for a stop, which waits for this thread.
    if (! lock.owns_lock())
        return ackRefusal (0, 0, SharedAckReply::kNotCarriedOutText);

    // Shared, so the posted work can still store its reply after this thread has stopped waiting.
    // The work copies kind, moves the plan in, and holds engine and state by reference.
    auto shared = std::make_shared<SharedAckReply> (0, 0);

    const bool finished = runOnMessageThreadAndWait (
        post_,
        [shared, &engine = engine_, &state = state_, first, second, kind, plan = std::move (plan)]
        {
            shared->set (relocateSilenced (engine, state, first, second, kind, plan));
        },
        timeoutMs_);

    // Names the request type, e.g. "Channel move timed out (60s)" for a move.
    const auto timedOut = "Channel " + juce::String (kind.type) + " timed out (60s)";
    return shared->takeOrTimeOut (finished, timedOut.toRawUTF8());
}

void ChannelReorderHandlers::install (ToviNet::ToviCommandServer& commandServer, EngineState& engine,
                                      ChannelReorderState& state, PostToMessageThread postToMessageThread)
{
    // One const handler object serves both slots; each lambda keeps it alive for as long as the
    // slot holds that lambda.
    const auto handlers = std::make_shared<const ChannelReorderHandlers> (engine, state, std::move (postToMessageThread));

    commandServer.onChannelSwap = [handlers] (const ToviNet::ChannelSwapPayload& request)
    {
        return handlers->swap (request);
    };
    commandServer.onChannelMove = [handlers] (const ToviNet::ChannelMovePayload& request)
    {
        return handlers->move (request);
    };
}

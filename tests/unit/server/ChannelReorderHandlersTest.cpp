// Channel move and swap on real strips with fixture plug-ins: what moves and
// what stays, the bookkeeping of every request, the wait for a busy reorder
// mutex and its end when the waiting thread is told to exit, the message
// thread that prepares the moved instances, and the histogram buckets.

#include "engine/EngineState.h"
#include "engine/ServerChannelStrip.h"
#include "server/ChannelReorderHandlers.h"
#include "server/ChannelReorderState.h"
#include "tests/support/FixtureInstances.h"
#include "tests/support/ThreadRecordingInstance.h"

#include <gtest/gtest.h>

#include <future>
#include <numeric>

namespace
{

using namespace tovi::test;

// Upper bound for each polling loop below, checked in kWaitSliceMs slices, so a stuck handler
// fails the test rather than hanging it.
constexpr int kWaitLimitMs = 10'000;
constexpr int kWaitSliceMs = 5;

// Runs the work where it is posted, as the message thread would once the
// handler waits for it.
void runAtOnce (std::function<void()> work)
{
    // Running the work inline lets the fixture's handlers finish a request on the calling thread,
    // with no message thread needed.
    work();
}

// A client handler thread that asks for one swap.
class SwapRequester final : public juce::Thread
{
public:
    // Keeps only a reference, so the handlers must outlive this thread.
    explicit SwapRequester (const ChannelReorderHandlers& handlersToUse)
        : juce::Thread ("SwapRequester"), handlers (handlersToUse)
    {
    }

    // Waits with no time limit for run to end before the members are destroyed.
    ~SwapRequester() override { stopThread (-1); }

    // Swaps channels 1 and 2. When this call returns depends on whether the test holds the reorder
    // mutex.
    void run() override { reply = handlers.swap ({ 1, 2 }); }

    const ChannelReorderHandlers& handlers;
    ToviNet::PluginLoadAckPayload reply; // read once the thread has ended
};

// Each test gets a fresh engine with every strip at the fixture rate and block size and named N1
// to N64 by its index, so the names show where each strip's contents went.
class ChannelReorder : public testing::Test
{
protected:
    void SetUp() override
    {
        engine->currentSampleRate_.store (kFixtureRate);
        engine->currentBlockSize_.store (kFixtureBlock);

        for (auto& strip : engine->strips_)
        {
            strip->sampleRate.store (kFixtureRate);
            strip->blockSize.store (kFixtureBlock);
            // The name is written under the strip's nameLock, the same lock nameOf reads under.
            const juce::ScopedLock lock (strip->nameLock);
            strip->name = "N" + juce::String (strip->stripIndex + 1);
        }
    }

    // Channels are 1-based here, so channel 1 is strips_[0].
    ServerChannelStrip& strip (int channel) { return *engine->strips_[static_cast<size_t> (channel - 1)]; }

    juce::String nameOf (int channel)
    {
        const juce::ScopedLock lock (strip (channel).nameLock);
        return strip (channel).name;
    }

    void load (int channel, int slot)
    {
        // An ASSERT inside a void helper returns only from the helper, so the test goes on after a
        // failed load.
        ASSERT_TRUE (strip (channel).loadPlugin (slot, createFixture ("ToviFixtureGain"), kFixtureRate, kFixtureBlock)
                         .wasOk());
    }

    uint64_t histogramTotal()
    {
        // Sums the atomic buckets. Each completed reorder adds one entry, so the total counts
        // reorders.
        return std::accumulate (state.reorderHistogram_.begin(), state.reorderHistogram_.end(), uint64_t { 0 },
                                [] (uint64_t sum, const std::atomic<uint64_t>& bucket) { return sum + bucket.load(); });
    }

    void expectDone (const ToviNet::PluginLoadAckPayload& reply)
    {
        // A success reply equals a default payload with only success set to 1. After it, no
        // reorder may still be marked in progress, and the start time must be cleared.
        ToviNet::PluginLoadAckPayload done;
        done.success = 1;
        EXPECT_EQ (reply, done);
        EXPECT_FALSE (engine->reorderInProgress_.load());
        EXPECT_EQ (state.reorderStartNs_.load(), 0);
    }

    // handlers is declared after engine and state, so it is constructed with both of them ready.
    std::unique_ptr<EngineState> engine = std::make_unique<EngineState>();
    ChannelReorderState state;
    ChannelReorderHandlers handlers { *engine, state, runAtOnce };
};

TEST_F (ChannelReorder, MovingOneToSixtyFourRewritesEveryStrip)
{
    load (1, 2);
    auto* instance = strip (1).plugins[2].get();
    // Routing moves with the strip: the 100 set on channel 1 must end up on channel 64.
    engine->routing_[0].inL.store (100);

    expectDone (handlers.move ({ 1, 64 }));

    for (int channel = 1; channel < 64; ++channel)
        EXPECT_EQ (nameOf (channel), "N" + juce::String (channel + 1));

    EXPECT_EQ (nameOf (64), "N1");
    EXPECT_EQ (strip (64).plugins[2].get(), instance);
    EXPECT_EQ (strip (64).loadedPluginCount.load(), 1);
    EXPECT_EQ (strip (1).loadedPluginCount.load(), 0);
    EXPECT_EQ (engine->routing_[63].inL.load(), 100);
    EXPECT_EQ (engine->routing_[0].inL.load(), 2);
    EXPECT_EQ (state.reorderSeq_.load(), 1u);
    EXPECT_EQ (histogramTotal(), 1u);
    // The pending pair packs two 0-based strip indices, 63 in the high 16 bits and 0 in the low
    // bits, and a ramp of 4 blocks is started.
    EXPECT_EQ (engine->pendingReorderPair_.load(), (63 << 16) | 0);
    EXPECT_EQ (engine->rampBlocksRemaining(), 4);
    EXPECT_EQ (engine->rampLengthBlocks(), 4);
}

TEST_F (ChannelReorder, SkippedAndLatchedSlotsMoveTheirInstancesAndLoseTheLatch)
{
    load (10, 0);
    load (10, 1);
    strip (10).slotState[0].store (5);
    strip (10).slotFaulted[1].store (true);
    strip (10).sidechainSource[0].store (4);

    // Slot state bytes and instances move to strip 11. The faulted latch on slot 1 is cleared
    // there and its state byte reads 0, while sidechain sources stay with strip 10.
    expectDone (handlers.move ({ 10, 11 }));

    EXPECT_EQ (strip (11).slotState[0].load(), 5);
    EXPECT_EQ (strip (11).slotState[1].load(), 0);
    EXPECT_FALSE (strip (11).slotFaulted[1].load());
    EXPECT_NE (strip (11).plugins[1], nullptr);
    EXPECT_EQ (strip (10).sidechainSource[0].load(), 4) << "sidechain sources stay with the strip";
    EXPECT_EQ (strip (11).sidechainSource[0].load(), 0);
    EXPECT_EQ (strip (10).slotState[0].load(), 0) << "the emptied strip takes the other strip's state bytes";
}

TEST_F (ChannelReorder, RefusalsTouchNothing)
{
    // Equal channels and channels outside 1 to 64 get the same refusal from swap and move. No
    // try-lock, sequence number or histogram entry is recorded for them.
    for (const auto& [first, second] : { std::pair<uint32_t, uint32_t> { 5, 5 }, { 0, 3 }, { 3, 65 } })
    {
        auto reply = handlers.swap ({ first, second });
        EXPECT_EQ (reply.success, 0);
        EXPECT_EQ (reply.errorMessage.toString(), "Invalid channels");
        EXPECT_EQ (handlers.move ({ first, second }), reply);
    }

    EXPECT_EQ (state.reorderSeq_.load(), 0u);
    EXPECT_EQ (histogramTotal(), 0u);
    EXPECT_EQ (state.reorderTryLockFails_.load(), 0u);
}

TEST_F (ChannelReorder, ARequestThatFindsTheMutexTakenWaitsAndIsCounted)
{
    // Holding the reorder mutex makes the swap on the other thread find it taken.
    std::unique_lock busy (state.reorderMutex_);
    auto swapped = std::async (std::launch::async, [this] { return handlers.swap ({ 1, 2 }); });

    // Waits until the handler has counted itself as blocked, so the check and unlock below happen
    // while it waits.
    for (int waited = 0; state.reorderBlocked_.load() == 0 && waited < kWaitLimitMs; waited += kWaitSliceMs)
        juce::Thread::sleep (kWaitSliceMs);

    // No reply while the mutex is held shows that the handler waits rather than giving up.
    EXPECT_EQ (swapped.wait_for (std::chrono::milliseconds (0)), std::future_status::timeout);
    busy.unlock();

    expectDone (swapped.get());
    EXPECT_EQ (state.reorderTryLockFails_.load(), 1u);
    EXPECT_EQ (state.reorderBlocked_.load(), 1u);
    // One failed try-lock, one blocked wait and a nonzero wait time are recorded, and the swap
    // still took effect.
    EXPECT_GT (state.reorderWaitTotalNs_.load(), 0u);
    EXPECT_EQ (nameOf (1), "N2");
}

TEST_F (ChannelReorder, ARequestWaitingForTheMutexGivesUpWhenItsThreadIsToldToExit)
{
    std::unique_lock busy (state.reorderMutex_);
    SwapRequester requester (handlers);
    requester.startThread();

    for (int waited = 0; state.reorderBlocked_.load() == 0 && waited < kWaitLimitMs; waited += kWaitSliceMs)
        juce::Thread::sleep (kWaitSliceMs);

    // What a stop of the command server does before it waits for the thread.
    requester.signalThreadShouldExit();
    // The mutex is released only after this wait, so the thread can end in time only because of
    // the exit signal; false means it was still waiting at the limit.
    const bool ended = requester.waitForThreadToExit (kWaitLimitMs);
    busy.unlock();

    ASSERT_TRUE (ended) << "the request kept waiting for the mutex";
    // The request answers with a refusal, no reorder is counted, and channel 1 keeps its name.
    EXPECT_EQ (requester.reply.success, 0);
    EXPECT_EQ (requester.reply.errorMessage.toString(), "Not carried out: the server is stopping");
    EXPECT_EQ (state.reorderSeq_.load(), 0u);
    EXPECT_EQ (nameOf (1), "N1");
}

TEST_F (ChannelReorder, TheMovedInstancesArePreparedOnTheMessageThread)
{
    // The record tells on which thread the instance was prepared. It is reset after loading, so
    // only preparation during the swap is seen.
    const auto record = std::make_shared<ThreadRecordingInstance::Record>();
    ASSERT_TRUE (strip (1).loadPlugin (0, ThreadRecordingInstance::create (record), kFixtureRate, kFixtureBlock).wasOk());
    record->prepared = OnThread::notYet;

    // Unlike the fixture's handlers, these post their work to the JUCE message queue, which this
    // test thread serves.
    const ChannelReorderHandlers posting { *engine, state,
                                           [] (std::function<void()> work)
                                           { juce::MessageManager::callAsync (std::move (work)); } };

    // As a client handler thread would, while this (the message) thread
    // serves the posted work.
    auto reply = std::async (std::launch::async, [&posting] { return posting.swap ({ 1, 2 }); });

    // Pumps messages until the swap's reply is ready or the limit passes. Without this loop the
    // posted preparation would never run.
    for (int waited = 0; waited < kWaitLimitMs && reply.wait_for (std::chrono::milliseconds (0)) != std::future_status::ready;
         waited += kWaitSliceMs)
        runMessageLoop (kWaitSliceMs);

    ASSERT_EQ (reply.wait_for (std::chrono::milliseconds (0)), std::future_status::ready);
    expectDone (reply.get());
    EXPECT_NE (strip (2).plugins[0], nullptr);
    EXPECT_EQ (record->prepared, OnThread::message);
}

TEST (ChannelReorderState, HistogramBuckets)
{
    // Bucket bounds grow tenfold from 50,000 ns. Below 50,000 is bucket 0, and each tenfold step
    // adds one. 5,000,000,000 ns and above falls in bucket 6, up to UINT64_MAX.
    const std::pair<uint64_t, size_t> cases[] = {
        { 0, 0 }, { 49'999, 0 }, { 50'000, 1 }, { 499'999, 1 }, { 500'000, 2 }, { 5'000'000, 3 },
        { 50'000'000, 4 }, { 500'000'000, 5 }, { 4'999'999'999, 5 }, { 5'000'000'000, 6 }, { UINT64_MAX, 6 },
    };

    for (const auto& [elapsedNs, bucket] : cases)
        EXPECT_EQ (ChannelReorderState::bucketFor (elapsedNs), bucket) << elapsedNs;
}

} // namespace

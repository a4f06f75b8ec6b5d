/*
 * Tests SatelliteAudioThread against an EngineHarness: out-of-range formats are refused before a
 * thread starts, a running thread renders on absolute deadlines without bursts of catch-up blocks,
 * and both stop() and destruction end the thread. The harness counts rendered blocks and collects
 * callback interval statistics that the timing test checks.
 */
#include "EngineHarness.h"

#include "engine/SatelliteAudioThread.h"

#include <gtest/gtest.h>

using tovi::test::EngineHarness;

namespace
{

// At 128 frames and 48 kHz one period is about 2.67 ms, so this run spans roughly 112 periods.
constexpr int kRunMs = 300;
constexpr int kStopBoundMs = 1000;

} // namespace

TEST (SatelliteAudioThread, RefusesFormatsOutsideTheEngineRange)
{
    EngineHarness harness;

    // Block sizes 0 and 2049 and rates of zero or below must each make start() fail and leave no
    // thread running.
    for (const auto& [rate, block] : { std::pair { 48000.0, 0 }, { 48000.0, 2049 }, { 0.0, 128 }, { -44100.0, 512 } })
    {
        SatelliteAudioThread thread (harness.state(), rate, block);
        EXPECT_FALSE (thread.start()) << rate << " / " << block;
        EXPECT_FALSE (thread.isThreadRunning());
    }

    EXPECT_FALSE (harness.state().prepareBuffers (48000.0, 4096).wasOk());
    EXPECT_FALSE (harness.state().prepareBuffers (48000.0, 0).wasOk());
    // Refused prepareBuffers calls leave currentBlockSize_ at 512, the value this unprepared
    // harness state already holds.
    EXPECT_EQ (harness.state().currentBlockSize_.load(), 512);
}

TEST (SatelliteAudioThread, KeepsTimeWithoutCatchingUpAndStopsPromptly)
{
    EngineHarness harness;
    harness.prepare (48000.0, 128, 2);

    SatelliteAudioThread thread (harness.state(), 48000.0, 128);
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (thread.start());
    // A second start() on a running thread returns false.
    EXPECT_FALSE (thread.start());

    juce::Thread::sleep (kRunMs);

    const auto stopStartMs = juce::Time::getMillisecondCounterHiRes();
    thread.stop (2000);
    const auto endMs = juce::Time::getMillisecondCounterHiRes();

    EXPECT_FALSE (thread.isThreadRunning());
    EXPECT_LT (endMs - stopStartMs, kStopBoundMs);

    // Deadlines are absolute and late blocks are never made up: the thread
    // never renders more blocks than periods have passed (plus the first).
    const double periodMs = 128.0 / 48.0;
    const auto blocks = harness.blocksSeen();
    EXPECT_GE (blocks, 1u);
    // Example: 300 ms of running at 2.67 ms per period allows at most about 112 + 1 blocks;
    // catching up on late blocks could exceed that.
    EXPECT_LE (static_cast<double> (blocks), (endMs - startMs) / periodMs + 1.0);

    const auto& stats = harness.state().cbIntervalStats_;
    ASSERT_GT (stats.count.load(), 0u);
    const double meanIntervalMs = static_cast<double> (stats.sumNs.load()) / stats.count.load() / 1.0e6;
    // Bursts of catch-up blocks would pull the mean interval well below the period; 5% slack
    // allows for timer jitter.
    EXPECT_GE (meanIntervalMs, periodMs * 0.95);
}

TEST (SatelliteAudioThread, DestroyingARunningThreadJoinsIt)
{
    EngineHarness harness;
    harness.prepare (44100.0, 512, 1);

    auto thread = std::make_unique<SatelliteAudioThread> (harness.state(), 44100.0, 512);
    ASSERT_TRUE (thread->start());
    juce::Thread::sleep (30);
    // Destroying the still-running thread must join it before the harness it renders into goes
    // away.
    thread.reset();
    EXPECT_GE (harness.blocksSeen(), 1u);
}

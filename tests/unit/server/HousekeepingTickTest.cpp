// The housekeeping tick on the server's real parts, with the command server
// and the engine stopped: the lines it writes for what other threads leave
// behind (refused log calls, move/swap counters, a move that does not end),
// the load and its labels, the state capture and the contention sample.

#include "diagnostics/ResidentMemory.h"
#include "diagnostics/RtLogRing.h"
#include "diagnostics/ServerLog.h"
#include "diagnostics/ToviContentionLog.h"
#include "engine/EngineState.h"
#include "engine/EngineSwitch.h"
#include "engine/ServerChannelStrip.h"
#include "net/ToviAudioServer.h"
#include "net/ToviCommandServer.h"
#include "platform/MonotonicClock.h"
#include "server/ChannelReorderState.h"
#include "server/HousekeepingTick.h"
#include "server/ServerControls.h"
#include "tests/support/FixtureInstances.h"
#include "tests/unit/diagnostics/PatchLoggerTestSupport.h"
#include "tests/unit/server/HandlerTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace tovi::test;


// Builds the tick on server parts constructed here. Members are built in declaration order, so
// every reference that engineSwitch and the tick take already exists.
class Housekeeping : public testing::Test
{
protected:
    // Drains contention entries left by earlier tests, since the contention test expects nothing
    // pending before its tenth tick.
    void SetUp() override { ToviContentionLog::getInstance().takePending(); }

    std::unique_ptr<EngineState> engine = std::make_unique<EngineState>();
    ChannelReorderState reorder;
    RtLogRing rtLog;
    ToviNet::ToviAudioServer audioServer;
    ToviNet::ToviCommandServer commandServer;
    juce::KnownPluginList catalogue;
    EngineSwitch engineSwitch { *engine, audioServer, catalogue, {}, {} };
    ServerControls controls;
    std::atomic<float> dspLoad { 0.0f };
    HousekeepingTick tick { { *engine, reorder, rtLog, commandServer, audioServer, engineSwitch, controls, dspLoad,
                              {} } };
};

TEST_F (Housekeeping, ReportsRefusedServerLogCallsOnce)
{
    // Three refused calls yield a single line marked x3. The tick resets the counter, so the
    // second tick writes nothing.
    g_rtServerLogDropped.store (3);
    tick.tick();
    tick.tick();

    EXPECT_EQ (serverLogLinesStartingWith ("[RT-LOG-DROP]"),
               juce::StringArray (juce::String::fromUTF8 (
                   "[RT-LOG-DROP] toviServerLog called from RT thread x3 (dropped) — check call path")));
    EXPECT_EQ (g_rtServerLogDropped.load(), 0u);
}

TEST_F (Housekeeping, ReportsAndResetsTheMoveStatisticsEveryTenSeconds)
{
    // The total is the sum of the buckets, 1 + 2 = 3, and 5999 ns is reported as 5 µs with the
    // fraction dropped.
    reorder.reorderHistogram_[2].store (1);
    reorder.reorderHistogram_[6].store (2);
    reorder.reorderTryLockFails_.store (1);
    reorder.reorderBlocked_.store (1);
    reorder.reorderWaitTotalNs_.store (5999);

    tick.tick();
    // Set after the first report; it survives because the second tick falls inside the same
    // ten-second period.
    reorder.reorderHistogram_[0].store (1);
    tick.tick();

    EXPECT_EQ (serverLogLinesStartingWith ("[REORDER-STATS]"),
               juce::StringArray ("[REORDER-STATS] total=3 hist=[0,0,1,0,0,0,2,0] (buckets: <50us,<500us,<5ms,<50ms,"
                                  "<500ms,<5s,<inf,else) tryLockFail=1 blocked=1 waitTotalUs=5"));
    EXPECT_EQ (reorder.reorderTryLockFails_.load(), 0u);
    EXPECT_EQ (reorder.reorderHistogram_[6].load(), 0u);
    EXPECT_EQ (reorder.reorderHistogram_[0].load(), 1u) << "the next report is ten seconds away";
}

TEST_F (Housekeeping, WatchesAMoveThatDoesNotEnd)
{
    const auto startedAgo = [this] (int64_t ms)
    {
        // Backdates the move's start by ms on the raw monotonic clock.
        reorder.reorderStartNs_.store (tovi::platform::monotonicRawNanos() - ms * tovi::platform::kNanosPerMilli);
    };

    engine->reorderInProgress_.store (true);
    // 50 ms writes nothing, 150 ms writes an info line, 700 ms a warning and 3000 ms a hang line.
    // The repeated tick at 3000 ms is held back, and clearing the flag writes nothing.
    startedAgo (50);
    tick.tick();
    startedAgo (150);
    tick.tick();
    startedAgo (700);
    tick.tick();
    startedAgo (3000);
    tick.tick();
    tick.tick();
    engine->reorderInProgress_.store (false);
    tick.tick();

    const auto info = serverLogLinesStartingWith ("[WATCHDOG-INFO] ");
    ASSERT_EQ (info.size(), 1);
    // The wildcard allows for the few ms between backdating and the tick.
    EXPECT_TRUE (info[0].matchesWildcard ("[WATCHDOG-INFO] reorderInProgress_ elapsed 15?ms", false)) << info[0];
    ASSERT_EQ (serverLogLinesStartingWith ("[WATCHDOG-WARN] ").size(), 1);
    const auto hang = serverLogLinesStartingWith ("[WATCHDOG-HANG] ");
    ASSERT_EQ (hang.size(), 1) << "a repetition within a second is held back";
    EXPECT_TRUE (hang[0].matchesWildcard ("[WATCHDOG-HANG] reorderInProgress_ stuck 300?ms (threshold 2000ms)", false))
        << hang[0];
}

TEST_F (Housekeeping, DerivesTheLoadAndWritesTheLabels)
{
    tick.tick();
    EXPECT_EQ (controls.dspLoadLabel.getText(), "DSP: 0.0%");
    EXPECT_EQ (controls.audioConfigLabel.getText(), "SR: 44100 / BS: 512");
    EXPECT_EQ (controls.clientsLabel.getText(), "Clients: 0");

    // A block that took half its period.
    engine->lastCallbackMicros_.store (static_cast<float> (512.0 / 44100.0 * 1e6 / 2.0));
    // 512 samples at 44 100 Hz last about 11 610 µs; a block that took half of that gives a load
    // of 0.5, shown with one decimal.
    tick.tick();
    EXPECT_NEAR (dspLoad.load(), 0.5f, 1e-4f);
    EXPECT_EQ (controls.dspLoadLabel.getText(), "DSP: 50.0%");

    // A block far longer than its period is capped at a load of 1.0.
    engine->lastCallbackMicros_.store (1e9f);
    tick.tick();
    EXPECT_EQ (dspLoad.load(), 1.0f);

    // A zero time means no measurement, so the previous 1.0 is kept.
    engine->lastCallbackMicros_.store (0.0f);
    tick.tick();
    EXPECT_EQ (dspLoad.load(), 1.0f) << "no measurement keeps the last load";
}

TEST_F (Housekeeping, CapturesTheStateOfAChangedSlot)
{
    auto& strip = *engine->strips_[4];
    // Loading records the slot's state in lastGoodState, the baseline for the check below.
    ASSERT_TRUE (strip.loadPlugin (1, createFixture ("ToviFixtureGain"), 44100.0, 512).wasOk());
    const auto atLoad = strip.lastGoodState[1];

    gainParameter (*strip.plugins[1]).setValue (0.25f);
    // Only a slot marked dirty is captured; the tick clears the mark and stamps the capture time.
    strip.paramDirty[1].store (true);
    tick.tick();

    EXPECT_FALSE (strip.paramDirty[1].load());
    EXPECT_NE (strip.lastGoodState[1], atLoad);
    EXPECT_GT (strip.lastCaptureMs[1], 0);
}

TEST_F (Housekeeping, PeriodsRunOnTheMonotonicClockWhenTheTimeOfDayIsSetBack)
{
    using Logger = ToviPatch::PatchLogger;
    CapturedLines captured;
    Logger::resetForTestingOnly();
    // Routes the logger's output into captured so the test can count tagged lines.
    Logger::initSession ("server", "1.2.3.2", "Jun 18 2026", "12:19:02", captured.sink());

    // Resets the logger on every exit, including an early return from a failed ASSERT.
    struct ResetLogger
    {
        ~ResetLogger() { ToviPatch::PatchLogger::resetForTestingOnly(); }
    } resetLogger;

    constexpr int64_t tickMs = 100;
    constexpr int64_t hourMs = 3'600'000;
    int64_t monotonicMs = 1'000'000;
    int64_t wallMs = 1'750'000'000'000;
    // This tick reads both clocks from the two lambdas, so the test moves time by hand.
    HousekeepingTick timed { { *engine, reorder, rtLog, commandServer, audioServer, engineSwitch, controls, dspLoad,
                               {}, { [&] { return monotonicMs; }, [&] { return wallMs; } } } };

    const auto tickFor = [&] (int64_t spanMs)
    {
        // Each tick advances both clocks by 100 ms.
        for (int64_t elapsed = 0; elapsed < spanMs; elapsed += tickMs)
        {
            monotonicMs += tickMs;
            wallMs += tickMs;
            timed.tick();
        }
    };

    auto& strip = *engine->strips_[2];
    ASSERT_TRUE (strip.loadPlugin (0, createFixture ("ToviFixtureGain"), 44100.0, 512).wasOk());

    // The first tick writes one memory line and one drop line.
    timed.tick();
    const auto memoryLines = captured.withTag ("[RT-RSS]").size();
    const auto dropLines = captured.withTag ("[SOC-DROP]").size();
    ASSERT_EQ (memoryLines, 1);
    ASSERT_EQ (dropLines, 1);

    // The wall clock goes back an hour before the window. The capture still happens, with one
    // memory line per rssIntervalMs() and one drop line per window, all counted on the monotonic
    // clock.
    wallMs -= hourMs;
    const auto atJump = strip.lastGoodState[0];
    gainParameter (*strip.plugins[0]).setValue (0.25f);
    strip.paramDirty[0].store (true);
    tickFor (HousekeepingTick::kObsWindowMs);

    EXPECT_FALSE (strip.paramDirty[0].load()) << "the state capture stalled";
    EXPECT_NE (strip.lastGoodState[0], atJump);
    EXPECT_EQ (captured.withTag ("[RT-RSS]").size(), memoryLines + HousekeepingTick::kObsWindowMs / rssIntervalMs());
    EXPECT_EQ (captured.withTag ("[SOC-DROP]").size(), dropLines + 1);
}

TEST_F (Housekeeping, SamplesContentionEveryTenthTick)
{
    // Strip index 5 is reported with channel 5, and its count of 3 as the per-second figure.
    engine->strips_[5]->contentionCount.store (3);

    // The sample is taken on tick kTicksPerSecond, so one tick short of that nothing is pending.
    for (int i = 0; i < HousekeepingTick::kTicksPerSecond - 1; ++i)
        tick.tick();

    EXPECT_TRUE (ToviContentionLog::getInstance().takePending().empty());
    tick.tick();

    const auto entries = ToviContentionLog::getInstance().takePending();
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].channel, 5);
    EXPECT_EQ (entries[0].perSecond, 3u);
}

} // namespace

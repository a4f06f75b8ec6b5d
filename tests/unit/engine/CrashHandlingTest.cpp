// The crash handler: stale reports, the crash count, the burst window of the
// automatic restarts and isolation for good, on real strips, with the
// throwing fixture where a real crash matters.

#include "tests/unit/engine/RecoveryTestSupport.h"

#include <vector>

namespace
{

using namespace tovi::test;

// Builds the exact line the crash handler logs for an accepted report. Channel and slot are
// one-based as the log prints them, and total is the crash total that includes this report.
juce::String crashLine (int channel, int slotNumber, uint64_t generation, int64_t timeMs, uint32_t total)
{
    return "[PLUGIN CRASH] Ch " + juce::String (channel) + " Slot " + juce::String (slotNumber)
         + " gen=" + juce::String (static_cast<juce::uint64> (generation)) + " t=" + juce::String (timeMs)
         + " totalCrashes=" + juce::String (total)
         + utf8 (" \xe2\x80\x94 audio pass-through active. Restart via onSlotRestartRequested.");
}

// The line logged when the budget allows a restart. The attempt is printed over a fixed limit of
// 3, so attempt 2 reads "attempt=2/3".
juce::String autoRestartLine (int channel, int slotNumber, int attempt)
{
    return "[AUTO-RESTART] Ch " + juce::String (channel) + " Slot " + juce::String (slotNumber) + " attempt="
         + juce::String (attempt) + utf8 ("/3 \xe2\x80\x94 auto restart");
}

// The line logged in place of a restart request once the budget isolates the slot.
juce::String abortedLine (int channel, int slotNumber)
{
    return "[AUTO-RESTART ABORTED] Ch " + juce::String (channel) + " Slot " + juce::String (slotNumber)
         + utf8 (" \xe2\x80\x94 3 auto-restart attempts failed. Permanently isolated (pass-through).");
}

// The line logged when a report's generation no longer matches the slot's. Such a report is
// neither counted nor restarted.
juce::String staleLine (int channel, int slotNumber, uint64_t generation, int64_t timeMs)
{
    return "[STALE EVENT DISCARDED] Ch " + juce::String (channel) + " Slot " + juce::String (slotNumber) + " gen="
         + juce::String (static_cast<juce::uint64> (generation)) + " t=" + juce::String (timeMs)
         + " (slot was replaced before callback fired)";
}

// Zero as expectedAttempt marks a crash that must isolate. The budget's attempt numbers start at
// 1, so zero never clashes with a real attempt.
constexpr int kIsolated = 0;

// One crash fed straight to handlePluginCrash, with the time it carries and the restart attempt it
// must produce.
struct InjectedCrash
{
    int slot;
    int64_t timeMs;
    int expectedAttempt; // kIsolated: the slot is isolated for good
};

// A named sequence of crashes, run against budget counters zeroed before the case.
struct WindowCase
{
    const char* name;
    std::vector<InjectedCrash> crashes;
};

// Traced against the 10 s window: after isolation the last restart stays at 54'000, so 64'000 is
// exactly 10 s later and still isolates, while 64'001 starts over at 1. In the two-slot case, slot
// 3's crash at 54'000 is its third restart even though slot 0 was isolated at 53'000.
const std::vector<WindowCase> kWindowCases {
    { "rapid crashes restart three times, the fourth isolates",
      { { 0, 50'000, 1 }, { 0, 52'000, 2 }, { 0, 54'000, 3 }, { 0, 56'000, kIsolated } } },
    { "a gap of exactly 10 s continues the burst", { { 0, 100'000, 1 }, { 0, 110'000, 2 } } },
    { "a gap of 10 s and 1 ms starts a new burst", { { 0, 100'000, 1 }, { 0, 110'001, 1 } } },
    { "the first crash ever counts 1 whatever its time", { { 0, 5, 1 } } },
    { "after isolation a crash within 10 s of the last restart is isolated at once",
      { { 0, 50'000, 1 }, { 0, 52'000, 2 }, { 0, 54'000, 3 }, { 0, 56'000, kIsolated }, { 0, 64'000, kIsolated } } },
    { "after isolation a crash more than 10 s after the last restart starts over",
      { { 0, 50'000, 1 }, { 0, 52'000, 2 }, { 0, 54'000, 3 }, { 0, 56'000, kIsolated }, { 0, 64'001, 1 } } },
    { "two slots keep their own bursts",
      { { 0, 50'000, 1 }, { 3, 50'500, 1 }, { 0, 51'000, 2 }, { 3, 51'500, 2 }, { 0, 52'000, 3 },
        { 0, 53'000, kIsolated }, { 3, 54'000, 3 } } },
};

// Runs every window case through handlePluginCrash with injected times, then checks the log lines
// and the restart requests case by case.
TEST_F (RecoveryTest, BurstWindowDecidesBetweenRestartAndIsolation)
{
    // Restart requests are recorded instead of acted on. No reload runs, so each outcome rests
    // only on the budget.
    std::vector<std::pair<int, int>> requests;
    strip (0).onSlotRestartRequested = [&requests] (int stripIndex, int slot) { requests.emplace_back (stripIndex, slot); };

    for (const auto& testCase : kWindowCases)
    {
        SCOPED_TRACE (testCase.name);

        // The cases share strip 0, so each one starts from never-restarted counters on every slot.
        for (int slot = 0; slot < ServerChannelStrip::kNumSlots; ++slot)
        {
            strip (0).autoRestartCount[static_cast<size_t> (slot)] = 0;
            strip (0).lastAutoRestartMs[static_cast<size_t> (slot)] = 0;
        }

        log.clear();
        requests.clear();
        std::vector<ExpectedLine> expected;
        std::vector<std::pair<int, int>> expectedRequests;

        for (const auto& crash : testCase.crashes)
        {
            // Using the slot's current generation makes the report match, so it passes the stale
            // check and reaches the budget.
            const auto generation = strip (0).slotGeneration[static_cast<size_t> (crash.slot)].load();
            recovery->handlePluginCrash (0, crash.slot, generation, crash.timeMs);

            // The expected total is read after the call, so the logged line must already count
            // this crash.
            expected.push_back (exactLine (crashLine (1, crash.slot + 1, generation, crash.timeMs, totalCrashes.load())));

            // An isolating crash logs the aborted line and sends no restart request.
            if (crash.expectedAttempt == kIsolated)
            {
                expected.push_back (exactLine (abortedLine (1, crash.slot + 1)));
            }
            else
            {
                expected.push_back (exactLine (autoRestartLine (1, crash.slot + 1, crash.expectedAttempt)));
                // The restart callback receives the zero-based strip and slot.
                expectedRequests.emplace_back (0, crash.slot);
            }
        }

        expectLines (log.lines(), expected);
        EXPECT_EQ (requests, expectedRequests);
    }
}

TEST_F (RecoveryTest, ReportsOutsideTheStripsAreCountedButNeverRestart)
{
    int requests = 0;

    // Hooks every strip, so a restart request from any of them would show up.
    for (auto& each : strips)
        each->onSlotRestartRequested = [&requests] (int, int) { ++requests; };

    recovery->handlePluginCrash (0, 8, 0, 1000);   // slot 8 reads as generation 0
    recovery->handlePluginCrash (0, 8, 7, 1001);   // and so differs from 7
    recovery->handlePluginCrash (64, 0, 5, 1002);  // no such strip: no stale check
    recovery->handlePluginCrash (-1, 2, 6, 1003);

    // Out-of-range reports are still logged and counted, reaching totals 1, 2 and 3 with one-based
    // numbers: strip 64 prints as Ch 65 and strip -1 as Ch 0. The stale report adds nothing to the
    // total.
    expectLines (log.lines(), { exactLine (crashLine (1, 9, 0, 1000, 1)),
                                exactLine (staleLine (1, 9, 7, 1001)),
                                exactLine (crashLine (65, 1, 5, 1002, 2)),
                                exactLine (crashLine (0, 3, 6, 1003, 3)) });
    EXPECT_EQ (totalCrashes.load(), 3u);
    EXPECT_EQ (requests, 0);

    log.clear();

    // A silentReboot with an out-of-range strip or slot does nothing: no log line, no restart
    // count and no loader.
    for (const auto& [stripIndex, slot] : { std::pair { 64, 0 }, { -1, 0 }, { 0, 8 }, { 0, -1 } })
        recovery->silentReboot (stripIndex, slot);

    EXPECT_TRUE (log.lines().isEmpty()) << log.lines().joinIntoString ("\n");
    EXPECT_EQ (strip (0).restartCount[0].load(), 0);
    EXPECT_EQ (recovery->runningLoaders(), 0);
}

TEST_F (RecoveryTest, NothingHappensOnceTheServerObjectIsGone)
{
    load (0, 0, "ToviFixtureThrower");
    // With the liveness flag false, the recovery drops both the crash report and the reboot
    // request.
    serverAlive = false;

    render (0, triggeringBlock());
    runMessageLoop (kQuietLoopMs);
    recovery->silentReboot (0, 0);

    // The strip still latches its own fault; only the recovery side stays silent.
    EXPECT_TRUE (strip (0).slotFaulted[0].load());
    EXPECT_EQ (totalCrashes.load(), 0u);
    EXPECT_EQ (strip (0).autoRestartCount[0], 0);
    EXPECT_EQ (strip (0).restartCount[0].load(), 0);
    EXPECT_TRUE (log.lines().isEmpty()) << log.lines().joinIntoString ("\n");
}

TEST_F (RecoveryTest, ThreeRestartsThenTheSlotPassesItsAudioThroughForGood)
{
    load (0, 0, "ToviFixtureThrower");
    const auto input = makeTestBlock();

    // Running, the fixture halves its input.
    const auto processed = render (0, input);
    // Checks that the thrower fixture runs normally before any crash.
    ASSERT_EQ (processed.getSample (0, 3), input.getSample (0, 3) * 0.5f);

    std::vector<ExpectedLine> expected;

    for (int crash = 1; crash <= 4; ++crash)
    {
        SCOPED_TRACE (crash);
        // Each crash carries the generation current at that moment; every good reload bumps it by
        // one.
        const auto generation = strip (0).slotGeneration[0].load();
        // The crash time comes from the real clock, so it must lie between the times read before
        // and after.
        const auto before = juce::Time::currentTimeMillis();
        // The trigger value makes the thrower throw, which latches the slot and posts a crash
        // report.
        render (0, triggeringBlock());
        EXPECT_TRUE (strip (0).slotFaulted[0].load());

        // The first three crashes end in a completed reload, and the fourth is isolated.
        if (crash <= 3)
            ASSERT_TRUE (waitForLines ("[SILENT REBOOT OK]", crash));
        else
            ASSERT_TRUE (waitForLines ("[AUTO-RESTART ABORTED]", 1));

        // Holds every crash line so far; the newest is at index crash - 1.
        const auto crashes = log.linesStartingWith ("[PLUGIN CRASH]");
        ASSERT_EQ (crashes.size(), crash);
        const auto timeMs = timeOfLine (crashes[crash - 1]);
        EXPECT_GE (timeMs, before);
        EXPECT_LE (timeMs, juce::Time::currentTimeMillis());

        expected.push_back (exactLine (crashLine (1, 1, generation, timeMs, static_cast<uint32_t> (crash))));

        if (crash <= 3)
        {
            // Each reload succeeds and so resets the reload budget: every
            // reload is its slot's first since the last good load.
            expected.push_back (exactLine (autoRestartLine (1, 1, crash)));
            expected.push_back (exactLine ("[SILENT REBOOT] Ch 1 Slot 1 attempt=1/3 plugin=ToviFixtureThrower"));
            expected.push_back (linePattern ("\\[PLUG-INIT\\] type=VST3 name=ToviFixtureThrower init_ms=[0-9]+"
                                             " rss_delta_kb=-?[0-9]+ monoNs=[0-9]+" + commonKeysPattern()));
            expected.push_back (exactLine (utf8 ("[SILENT REBOOT OK] Ch 1 Slot 1 \xe2\x80\x94 plugin active with last parameters.")));
            EXPECT_EQ (strip (0).slotGeneration[0].load(), generation + 1);
            EXPECT_FALSE (strip (0).slotFaulted[0].load());
        }
        else
        {
            expected.push_back (exactLine (abortedLine (1, 1)));
        }
    }

    // Nothing is reloaded after the fourth crash, and the slot stays latched.
    runMessageLoop (kQuietLoopMs);
    expectLines (log.lines(), expected);
    EXPECT_TRUE (strip (0).slotFaulted[0].load());
    // The fourth crash still counts, so the budget holds 4.
    EXPECT_EQ (strip (0).autoRestartCount[0], 4);
    EXPECT_EQ (totalCrashes.load(), 4u);
    EXPECT_EQ (recovery->runningLoaders(), 0);

    // Latched and isolated, the slot copies its input to its output unchanged, on both channels
    // and in every block.
    for (int block = 0; block < 3; ++block)
    {
        const auto output = render (0, input);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (channel, i), input.getSample (channel, i)) << channel << " " << i;
    }
}

TEST_F (RecoveryTest, BurstWindowOnARealPluginWithInjectedCrashTimes)
{
    load (0, 2, "ToviFixtureThrower");
    // Reports go to the intercepted list, so the test can replay them with its own times.
    interceptReports (0);

    // Crash times as the reports would carry them; the crashes, reports and
    // reloads are real.
    const std::vector<std::pair<int64_t, int>> crashes { { 100'000, 1 }, { 110'000, 2 }, { 120'001, 1 } };

    for (size_t i = 0; i < crashes.size(); ++i)
    {
        // Traced: 110'000 is exactly 10 s after 100'000, so it gives attempt 2. 120'001 is 10'001
        // ms after 110'000, so it starts a new burst at 1.
        const auto [timeMs, attempt] = crashes[i];
        SCOPED_TRACE (timeMs);

        render (0, triggeringBlock());
        // Waits for the real report that the strip posts.
        ASSERT_TRUE (runUntil ([&] { return intercepted->size() == i + 1; }));
        const auto report = intercepted->back();
        EXPECT_EQ (report.stripIndex, 0);
        EXPECT_EQ (report.slot, 2);

        // The real generation passes the stale check; only the time is replaced.
        recovery->handlePluginCrash (report.stripIndex, report.slot, report.generation, timeMs);
        // The log is cleared each round, so exactly one auto-restart line is expected.
        EXPECT_EQ (log.linesStartingWith ("[AUTO-RESTART]").joinIntoString ("\n"), autoRestartLine (1, 3, attempt));
        // An allowed restart records the crash time as the last restart time.
        EXPECT_EQ (strip (0).lastAutoRestartMs[2], timeMs);

        ASSERT_TRUE (waitForLines ("[SILENT REBOOT OK]", 1));
        EXPECT_FALSE (strip (0).slotFaulted[2].load());
        log.clear();
    }
}

TEST_F (RecoveryTest, ReportOfAReplacedOccupantIsDiscarded)
{
    load (0, 5, "ToviFixtureThrower");
    // The thrower's generation, which the posted report carries.
    const auto crashedGeneration = strip (0).slotGeneration[5].load();

    // The report is posted; before it runs, a client puts another plug-in in
    // the slot.
    render (0, triggeringBlock());
    // The client load changes the slot's generation before the report is handled, so the report no
    // longer matches.
    load (0, 5, "ToviFixtureGain");
    ASSERT_TRUE (waitForLines ("[STALE EVENT DISCARDED]", 1));
    runMessageLoop (kQuietLoopMs);

    const auto lines = log.lines();
    // Only the stale line appears, with no crash line and no restart.
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    // The stale line carries the crashed generation, not the client's.
    EXPECT_EQ (lines[0], staleLine (1, 6, crashedGeneration, timeOfLine (lines[0])));
    EXPECT_EQ (totalCrashes.load(), 0u);
    EXPECT_EQ (strip (0).autoRestartCount[5], 0);
    EXPECT_EQ (strip (0).restartCount[5].load(), 0);

    // The client's plug-in runs.
    const auto input = makeTestBlock();
    const auto output = render (0, input);
    EXPECT_FALSE (strip (0).slotFaulted[5].load());
    EXPECT_EQ (output.getSample (1, 7), input.getSample (1, 7) * 0.5f);
    EXPECT_EQ (strip (0).slotDesc_[5].name, "ToviFixtureGain");
}

} // namespace

// The silent reload: the state restored into the new instance, the reload
// budget, a slot replaced while the instance is made, failures of creation,
// state restore and install, and the shut-down with reloads in flight.

#include "tests/unit/engine/RecoveryTestSupport.h"

#include "tests/support/TempHome.h"

namespace
{

using namespace tovi::test;

// Pattern for the structured init event of a successful creation. Its clock and size fields vary,
// so they are matched as digits.
juce::String plugInitPattern (const juce::String& type, const juce::String& name)
{
    return "\\[PLUG-INIT\\] type=" + type + " name=" + name
         + " init_ms=[0-9]+ rss_delta_kb=-?[0-9]+ monoNs=[0-9]+" + commonKeysPattern();
}

// Pattern for a failed creation, with the fixed error_code=-2 and stack=N/A that the failures here
// produce.
juce::String plugInitFailPattern (const juce::String& type, const juce::String& name)
{
    return "\\[PLUG-INIT-FAIL\\] type=" + type + " name=" + name
         + " error_code=-2 stack=N/A monoNs=[0-9]+" + commonKeysPattern();
}

// Replaces what a slot would reload from, as if its last load had been of
// another plug-in.
void pretendLastLoad (ServerChannelStrip& strip, int slot, const juce::PluginDescription& description,
                      const juce::MemoryBlock& state)
{
    // Holds pluginLock, so the change does not interleave with a load or reload that reads these
    // fields.
    const juce::ScopedLock lock (strip.pluginLock);
    strip.slotDesc_[static_cast<size_t> (slot)] = description;
    strip.lastGoodState[static_cast<size_t> (slot)] = state;
}

TEST_F (RecoveryTest, CrashedPluginIsReloadedWithTheStateCapturedBeforeTheCrash)
{
    load (2, 4, "ToviFixtureThrower");
    auto& parameter = gainParameter (*strip (2).plugins[4]);
    parameter.setValue (0.75f); // gain 3

    const auto input = makeTestBlock();
    ASSERT_EQ (render (2, input).getSample (0, 9), input.getSample (0, 9) * 3.0f);
    // Stores the instance's current state, with gain 3, as the slot's last good state, which the
    // reload restores.
    strip (2).captureSlotState (4);

    const auto generation = strip (2).slotGeneration[4].load();
    render (2, triggeringBlock());
    ASSERT_TRUE (strip (2).slotFaulted[4].load());

    // While the reload runs, the slot passes its audio through.
    const auto passed = render (2, input);
    EXPECT_EQ (passed.getSample (0, 9), input.getSample (0, 9));

    ASSERT_TRUE (waitForLines ("[SILENT REBOOT OK]", 1));
    const auto lines = log.lines();
    ASSERT_FALSE (lines.isEmpty());
    // The crash line comes first; its time must also be the recorded last restart time.
    const auto timeMs = timeOfLine (lines[0]);

    expectLines (lines, {
        exactLine ("[PLUGIN CRASH] Ch 3 Slot 5 gen=" + juce::String (static_cast<juce::uint64> (generation)) + " t="
                   + juce::String (timeMs)
                   + utf8 (" totalCrashes=1 \xe2\x80\x94 audio pass-through active. Restart via onSlotRestartRequested.")),
        exactLine (utf8 ("[AUTO-RESTART] Ch 3 Slot 5 attempt=1/3 \xe2\x80\x94 auto restart")),
        exactLine ("[SILENT REBOOT] Ch 3 Slot 5 attempt=1/3 plugin=ToviFixtureThrower"),
        linePattern (plugInitPattern ("VST3", "ToviFixtureThrower")),
        exactLine (utf8 ("[SILENT REBOOT OK] Ch 3 Slot 5 \xe2\x80\x94 plugin active with last parameters.")),
    });

    auto& reloaded = strip (2);
    EXPECT_FALSE (reloaded.slotFaulted[4].load());
    // The reload installs under a new generation. The crash budget holds the one restart, and
    // restartCount is 0 because a successful load resets it.
    EXPECT_EQ (reloaded.slotGeneration[4].load(), generation + 1);
    EXPECT_EQ (reloaded.restartCount[4].load(), 0);
    EXPECT_EQ (reloaded.autoRestartCount[4], 1);
    EXPECT_EQ (reloaded.lastAutoRestartMs[4], timeMs);
    EXPECT_EQ (totalCrashes.load(), 1u);
    ASSERT_NE (reloaded.plugins[4], nullptr);
    EXPECT_FLOAT_EQ (gainParameter (*reloaded.plugins[4]).getValue(), 0.75f);
    EXPECT_EQ (recovery->runningLoaders(), 0);

    // The new instance runs with the restored gain.
    const auto output = render (2, input);

    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (1, i), input.getSample (1, i) * 3.0f) << i;
}

TEST_F (RecoveryTest, ReloadIsCancelledWhenAClientReplacesTheSlotMeanwhile)
{
    load (0, 1, "ToviFixtureThrower");
    interceptReports (0);
    render (0, triggeringBlock());
    ASSERT_TRUE (runUntil ([&] { return intercepted->size() == 1; }));

    // The request starts the loader; the instance can only be made once the
    // message loop runs again, and by then the client has loaded the slot.
    const auto report = intercepted->front();
    // Logs the crash and requests a restart, which starts the loader. The client load below then
    // runs before the loader gets the message loop.
    recovery->handlePluginCrash (report.stripIndex, report.slot, report.generation, report.timeMs);
    load (0, 1, "ToviFixtureGain");
    // The client's generation, which the cancelled reload must leave untouched.
    const auto clientGeneration = strip (0).slotGeneration[1].load();

    ASSERT_TRUE (waitForLines ("[SILENT REBOOT CANCELLED]", 1));
    runMessageLoop (kQuietLoopMs);

    const auto lines = log.lines();
    // Four lines: the crash, the auto-restart, the reboot start and the cancellation.
    ASSERT_EQ (lines.size(), 4) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[2], "[SILENT REBOOT] Ch 1 Slot 2 attempt=1/3 plugin=ToviFixtureThrower");
    EXPECT_EQ (lines[3], "[SILENT REBOOT CANCELLED] Ch 1 Slot 2 slot replaced during reload.");

    EXPECT_EQ (strip (0).slotDesc_[1].name, "ToviFixtureGain");
    EXPECT_EQ (strip (0).slotGeneration[1].load(), clientGeneration);
    EXPECT_FALSE (strip (0).slotFaulted[1].load());
    EXPECT_EQ (recovery->runningLoaders(), 0);
}

TEST_F (RecoveryTest, ThreeFailedReloadsBlockTheSlotUntilItIsLoadedAgain)
{
    load (0, 0, "ToviFixtureThrower");
    // A description that points at a bundle path that does not exist, so every creation fails.
    auto missing = describe ("ToviFixtureThrower");
    missing.fileOrIdentifier = tempHome().getChildFile ("gone/ToviFixtureThrower.vst3").getFullPathName();
    // An empty state, so there is nothing to restore.
    pretendLastLoad (strip (0), 0, missing, {});
    // The faulted instance, which stays installed through every failure.
    const auto* latched = strip (0).plugins[0].get();
    const auto generation = strip (0).slotGeneration[0].load();

    std::vector<ExpectedLine> expected;

    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        // Direct reboot requests bypass the crash budget, but each one counts against the reload
        // budget.
        recovery->silentReboot (0, 0);
        ASSERT_TRUE (waitForLines ("[SILENT REBOOT FAILED]", attempt));
        expected.push_back (exactLine ("[SILENT REBOOT] Ch 1 Slot 1 attempt=" + juce::String (attempt)
                                       + "/3 plugin=ToviFixtureThrower"));
        expected.push_back (linePattern (plugInitFailPattern ("VST3", "ToviFixtureThrower")));
        expected.push_back (exactLine (
            "[SILENT REBOOT FAILED] Ch 1 Slot 1 err=No compatible plug-in format exists for this plug-in"));
    }

    // The fourth request exceeds the limit of 3 and is refused without a load attempt. It is still
    // counted, which gives restartCount 4.
    recovery->silentReboot (0, 0);
    expected.push_back (exactLine ("[SILENT REBOOT ABORTED] Ch 1 Slot 1 max retries exceeded."));
    runMessageLoop (kQuietLoopMs);

    expectLines (log.lines(), expected);
    EXPECT_EQ (strip (0).restartCount[0].load(), 4);
    EXPECT_EQ (strip (0).plugins[0].get(), latched);
    EXPECT_EQ (strip (0).slotGeneration[0].load(), generation);

    // Any successful load opens the budget again.
    load (0, 0, "ToviFixtureThrower");
    EXPECT_EQ (strip (0).restartCount[0].load(), 0);
}

// One case: the fixture the slot pretends it last loaded, whether the gain fixture's saved state
// goes with it, and the final log line expected.
struct InstallCase
{
    const char* fixture;
    bool withState;
    juce::String outcome; // the last line
};

TEST_F (RecoveryTest, StateRestoreAndInstallFailuresTakeTheFailedPath)
{
    const std::vector<InstallCase> cases {
        { "ToviFixtureStateThrower", true,
          "[SILENT REBOOT FAILED] Ch 1 Slot 1 err=setStateInformation threw: fixture state thrower" },
        { "ToviFixturePrepareThrower", true,
          "[SILENT REBOOT FAILED] Ch 1 Slot 1 err=prepareToPlay threw: fixture prepare thrower" },
        // Without a saved state nothing is restored: the new instance keeps
        // its defaults, so even this plug-in comes back.
        { "ToviFixtureStateThrower", false,
          utf8 ("[SILENT REBOOT OK] Ch 1 Slot 1 \xe2\x80\x94 plugin active with last parameters.") },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.fixture);
        // A real load of the gain fixture resets the budget and leaves a saved state in
        // lastGoodState for the case to use.
        load (0, 0, "ToviFixtureGain");
        juce::MemoryBlock state;

        if (testCase.withState)
            state = strip (0).lastGoodState[0];

        // Checks the setup: a withState case must carry real state, and the other case must carry
        // none.
        ASSERT_EQ (state.isEmpty(), ! testCase.withState);
        pretendLastLoad (strip (0), 0, describe (testCase.fixture), state);
        const auto* before = strip (0).plugins[0].get();
        const auto generation = strip (0).slotGeneration[0].load();
        log.clear();

        recovery->silentReboot (0, 0);
        // Waits until exactly one outcome line of either kind has been logged.
        ASSERT_TRUE (runUntil ([&] { return log.count ("[SILENT REBOOT OK]") + log.count ("[SILENT REBOOT FAILED]") == 1; }));

        const bool reloaded = testCase.outcome.startsWith ("[SILENT REBOOT OK]");
        const juce::String name (testCase.fixture);
        expectLines (log.lines(), {
            exactLine ("[SILENT REBOOT] Ch 1 Slot 1 attempt=1/3 plugin=" + name),
            linePattern (reloaded ? plugInitPattern ("VST3", name) : plugInitFailPattern ("VST3", name)),
            exactLine (testCase.outcome),
        });

        if (reloaded)
        {
            EXPECT_EQ (strip (0).slotGeneration[0].load(), generation + 1);
            EXPECT_EQ (strip (0).slotDesc_[0].name, name);
        }
        else
        {
            // The slot keeps what it had.
            EXPECT_EQ (strip (0).plugins[0].get(), before);
            EXPECT_EQ (strip (0).slotGeneration[0].load(), generation);
            // A failed reload counts once against the reload budget.
            EXPECT_EQ (strip (0).restartCount[0].load(), 1);
        }
    }
}

TEST_F (RecoveryTest, ShutDownWaitsForTheLoaderAndNothingCompletesAfterwards)
{
    load (0, 0, "ToviFixtureThrower");
    interceptReports (0);
    render (0, triggeringBlock());
    ASSERT_TRUE (runUntil ([&] { return intercepted->size() == 1; }));
    const auto report = intercepted->front();
    const auto* latched = strip (0).plugins[0].get();

    recovery->handlePluginCrash (report.stripIndex, report.slot, report.generation, report.timeMs);
    // The request logs the reboot start line before it returns.
    ASSERT_EQ (log.count ("[SILENT REBOOT]"), 1);

    // The loader's creation step is queued but has not run: the shut-down
    // must release the loader and wait for it all the same.
    recovery->shutdown();
    EXPECT_EQ (recovery->runningLoaders(), 0);

    // A request after the shut-down starts nothing.
    strip (0).restartCount[0] = 0;
    recovery->silentReboot (0, 0);

    recovery.reset();
    runMessageLoop (kQuietLoopMs);

    // Only the three lines logged before the shut-down remain: the crash, the auto-restart and the
    // reboot start.
    EXPECT_EQ (log.lines().size(), 3) << log.lines().joinIntoString ("\n");
    EXPECT_TRUE (strip (0).slotFaulted[0].load());
    EXPECT_EQ (strip (0).plugins[0].get(), latched);
    EXPECT_EQ (strip (0).slotGeneration[0].load(), report.generation);
}

TEST_F (RecoveryTest, ServerGoneDuringAReloadLeavesTheSlotAlone)
{
    load (0, 0, "ToviFixtureThrower");
    interceptReports (0);
    render (0, triggeringBlock());
    ASSERT_TRUE (runUntil ([&] { return intercepted->size() == 1; }));
    const auto report = intercepted->front();

    recovery->handlePluginCrash (report.stripIndex, report.slot, report.generation, report.timeMs);
    // Flipped after the request, so the loader finds the server gone when it runs.
    serverAlive = false;
    ASSERT_TRUE (runUntil ([&] { return recovery->runningLoaders() == 0; }));
    runMessageLoop (kQuietLoopMs);

    // Again only those three lines; the slot keeps its latched fault and its old generation.
    EXPECT_EQ (log.lines().size(), 3) << log.lines().joinIntoString ("\n");
    EXPECT_TRUE (strip (0).slotFaulted[0].load());
    EXPECT_EQ (strip (0).slotGeneration[0].load(), report.generation);
}

TEST_F (RecoveryTest, ManyReloadsInFlightEndCleanlyAtShutDown)
{
    // Reloads of every slot of several strips, shut down while some are
    // still being made: every loader ends and no instance is left behind.
    for (int stripIndex = 0; stripIndex < 4; ++stripIndex)
        for (int slot = 0; slot < 2; ++slot)
            load (stripIndex, slot, "ToviFixtureGain");

    for (int stripIndex = 0; stripIndex < 4; ++stripIndex)
        for (int slot = 0; slot < 2; ++slot)
            recovery->silentReboot (stripIndex, slot);

    // A short loop run lets some reloads finish and leaves others in flight at the shut-down.
    runMessageLoop (20);
    recovery->shutdown();
    EXPECT_EQ (recovery->runningLoaders(), 0);
    const int completed = log.count ("[SILENT REBOOT OK]");
    runMessageLoop (kQuietLoopMs);
    // No reload completes after shutdown returns.
    EXPECT_EQ (log.count ("[SILENT REBOOT OK]"), completed);
    EXPECT_EQ (log.count ("[SILENT REBOOT FAILED]"), 0);
}

} // namespace

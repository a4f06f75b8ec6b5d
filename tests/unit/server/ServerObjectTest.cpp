// What the server object builds besides the command server: the strips, the
// chain query the event logger asks, and the dialogs put to its clients.

#include "diagnostics/CrashSignalHandler.h"
#include "diagnostics/ToviContentionLog.h"
#include "engine/SlotGenerationEpoch.h"
#include "tests/support/FixtureInstances.h"
#include "tests/unit/net/RawClient.h"
#include "tests/unit/server/ServerObjectTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

// Indices 0, 1 and 63 cover the first, second and last strip; each name is one-based, so index 63
// is "Ch 64".
TEST (ServerObject, StripsAreNamedAndTheirGenerationsSeeded)
{
    auto server = std::make_unique<ServerMainComponent>();

    for (int index : { 0, 1, 63 })
    {
        auto& strip = server->strip (index);
        EXPECT_EQ (strip.stripIndex, index);
        EXPECT_EQ (strip.name, "Ch " + juce::String (index + 1));
        // Each strip owns a run of 8 generation values from the epoch, so strip 1 slot 2 starts at
        // kSvrSlotGenEpoch + 10 and strip 63 slot 0 at kSvrSlotGenEpoch + 504.
        for (int slot = 0; slot < ServerChannelStrip::kNumSlots; ++slot)
            EXPECT_EQ (strip.slotGeneration[(size_t) slot].load(), kSvrSlotGenEpoch + 8u * (uint64_t) index + (uint64_t) slot);
    }
}

TEST (ServerObject, TheChainQueryListsLoadedSlotsOnlyOnTheMessageThreadWhileTheServerExists)
{
    auto server = std::make_unique<ServerMainComponent>();
    const auto query = server->chainSnapshotProvider();

    // With nothing loaded, the map line carries zero hash, rate, block size and count, and the
    // list after the bar is empty.
    EXPECT_EQ (query().extraLine, "[RT-PLUGIN-MAP] hash=0 SR=0 BS=0 n=0 | ");

    auto instance = tovi::test::createFixture ("ToviFixtureGain");
    ASSERT_NE (instance, nullptr);
    const auto name = instance->getName();
    // Strip index 2, slot 1 appears in the map as ch2s1, so the map uses the same zero-based
    // numbers as strip().
    ASSERT_TRUE (server->strip (2).loadPlugin (1, std::move (instance), 44100.0, 512).wasOk());

    const auto loaded = query();
    EXPECT_NE (loaded.pluginChainHash, 0u);
    EXPECT_TRUE (loaded.extraLine.endsWith (" n=1 | ch2s1=" + name)) << loaded.extraLine;
    EXPECT_EQ (loaded.audioDevice, "pending");

    // Asked from a worker thread, the query gives an empty result rather than reading the strips.
    const auto offThread = std::async (std::launch::async, query).get();
    EXPECT_EQ (offThread.pluginChainHash, 0u);
    EXPECT_TRUE (offThread.extraLine.isEmpty());

    // The query is kept past the server object's life and must then also answer empty.
    server.reset();
    const auto afterwards = query();
    EXPECT_EQ (afterwards.pluginChainHash, 0u);
    EXPECT_TRUE (afterwards.extraLine.isEmpty());
}

TEST (ServerObject, TheCrashLogIsArmedAndTheContentionWriterRunsForTheObjectsLife)
{
    auto server = std::make_unique<ServerMainComponent>();

    // Construction points the crash handler's path at the crash log in the test's documents
    // folder.
    EXPECT_STREQ (g_crashLogPath,
                  tovi::test::documentsFolder().getChildFile ("ToviServer_crash.log").getFullPathName().toRawUTF8());
    EXPECT_TRUE (ToviContentionLog::getInstance().isWriterRunning());
    EXPECT_TRUE (tovi::test::documentsFolder().getChildFile ("ToviLive").isDirectory());

    server.reset();
    // Destroying the object stops the contention writer again.
    EXPECT_FALSE (ToviContentionLog::getInstance().isWriterRunning());
}

TEST (ServerObject, APluginCrashInAStripReachesTheRecoveryAndIsCounted)
{
    auto server = std::make_unique<ServerMainComponent>();

    auto instance = tovi::test::createFixture ("ToviFixtureThrower");
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (server->strip (4).loadPlugin (0, std::move (instance), 44100.0, 512).wasOk());

    auto block = tovi::test::makeTestBlock (512);
    // One loud sample gives the throwing fixture a block that is not silent.
    block.setSample (0, 10, 12345.0f);
    server->strip (4).processBlock (block, false, nullptr);

    EXPECT_TRUE (tovi::test::dispatchUntil ([&] { return server->totalCrashes() == 1; }));
    // The log names strip index 4, slot 0 in one-based form as Ch 5 Slot 1, and writes it once for
    // the one crash.
    EXPECT_EQ (tovi::test::countDebugLogLinesStartingWith ("[AUTO-RESTART] Ch 5 Slot 1"), 1);
}

TEST (ServerObject, TheEngineStartsFromTheMessageLoopAtTheStoredFormat)
{
    auto server = std::make_unique<ServerMainComponent>();
    // The constructor leaves the engine off; only a later step on the message loop switches it on.
    EXPECT_FALSE (server->engineSwitch().isEngineRunning());

    EXPECT_TRUE (tovi::test::dispatchUntil ([&] { return server->engineSwitch().isSatelliteMode(); }));
    EXPECT_TRUE (server->engineSwitch().isEngineRunning());
    // The running engine reports the stored format of 44100 Hz and 512 samples.
    EXPECT_EQ (server->currentSampleRate(), 44100.0);
    EXPECT_EQ (server->currentBlockSize(), 512);

    // The status step the switch posts shows the button that turns it off.
    EXPECT_TRUE (tovi::test::dispatchUntil ([&] { return server->controls().serverButton.getButtonText() == "SERVER: OFF"; }));

    // Member destruction joins the engine's threads.
    server.reset();
}

TEST (ServerObject, TheDialogsPutToAClientThatLeavesAreForgotten)
{
    auto server = std::make_unique<ServerMainComponent>();
    auto& commandServer = server->commandServer();
    auto& dialogs = server->clientDialogs();

    auto leaving = std::make_unique<tovi::test::RawClient>();
    ASSERT_TRUE (leaving->greet ("leaving"));
    tovi::test::RawClient staying;
    ASSERT_TRUE (staying.greet ("staying"));

    // The two connections hold the first two slots.
    for (int slot : { 0, 0, 1 })
        dialogs.put (commandServer, commandServer.connectionOf (slot), ToviNet::DialogType::Question, "t", "m",
                     { "Yes", "No" }, {});
    // Slot 0 gets two dialogs and slot 1 gets one, so three are pending.
    ASSERT_EQ (dialogs.pendingCount(), 3u);

    leaving.reset();
    // Only the leaving client's two dialogs go, and only once its departure has been handled on
    // the message loop.
    EXPECT_TRUE (tovi::test::dispatchUntil ([&] { return dialogs.pendingCount() == 1; }));
    EXPECT_EQ (dialogs.pendingCount(), 1u);

    // A stop ends the other connection without a departure of its own.
    server->stopServer();
    // Stopping clears the staying client's dialog at once, without any dispatch.
    EXPECT_EQ (dialogs.pendingCount(), 0u);
}

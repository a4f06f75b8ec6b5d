/*
 * Tests the patch logger's chain snapshots: forced and unforced writes of the map, env and dump
 * lines, the debounce that turns change notices into one snapshot after a quiet time, and the
 * counting of snapshots lost for want of a query. It also checks the hashes and map text that
 * ChainMapBuilder produces. The fixture puts the logger on a fake clock at 100000 ms and starts a
 * session. It can install a query that returns the fixture's next snapshot and counts its calls.
 * stepsUntilDump and idle drive the debounce by hand, moving the clock one period forward and then
 * calling chainDebounceTick. One test runs the real timer on the message thread, and another
 * empties the query on a second thread while snapshots run.
 */
#include "diagnostics/ChainMapBuilder.h"
#include "tests/unit/diagnostics/PatchLoggerTestSupport.h"

#include <thread>

using namespace tovi::test;
using ToviPatch::ChainMapBuilder;
using ToviPatch::ChainSnapshot;

namespace
{

// The step counts below imply a 50 ms period: 500 ms of quiet takes 10 steps, and two steps are
// 100 ms.
constexpr int kTickMs = ToviPatch::PatchLogger::kChainDebounceTickMs;

// Chain tests run on a hand-set clock that each debounce step advances by
// one timer period, so that timing is exact and no test sleeps.
struct ChainSnapshotTest : PatchLoggerTest
{
    // Lets a test check how many times the logger asked for a snapshot.
    int queries = 0;
    ChainSnapshot next;

    void SetUp() override
    {
        // The clock is set before the session starts, so monoMs values are exact; clearing drops
        // the session header, so captured holds only the test's own lines.
        PatchLoggerTest::SetUp();
        Logger::setClockForTestingOnly (fakeRawClock);
        setFakeMillis (100'000);
        startSession();
        captured.lines.clear();
    }

    void installQuery()
    {
        // The lambda reads next each time it is called, so fields set after installQuery are still
        // returned.
        Logger::getInstance().chainQueryFn = [this] { ++queries; return next; };
    }

    // One C9-DUMP line is written per snapshot, so this counts snapshots.
    int dumps() const { return captured.withTag ("[C9-DUMP] ").size(); }

    // Runs debounce steps, one timer period apart, until a snapshot is
    // written; returns the number of steps taken, or -1 after maxSteps.
    int stepsUntilDump (int maxSteps)
    {
        const int before = dumps();
        for (int step = 1; step <= maxSteps; ++step)
        {
            // The clock moves first, so each tick sees time exactly one period later than the
            // last.
            advanceFakeMillis (kTickMs);
            Logger::chainDebounceTick();
            if (dumps() > before)
                return step;
        }
        return -1;
    }

    void idle (int steps)
    {
        for (int i = 0; i < steps; ++i)
        {
            advanceFakeMillis (kTickMs);
            Logger::chainDebounceTick();
        }
    }
};

} // namespace

TEST_F (ChainSnapshotTest, ForcedSnapshotWritesMapEnvAndDumpLines)
{
    installQuery();
    // The leading zeros matter: the dump line pads the hash to 8 digits (0x00ab12cd) while the env
    // line does not (0xab12cd).
    next.pluginChainHash = 0x00ab12cdu;
    next.extraLine = "[RT-PLUGIN-MAP] hash=ab12cd SR=0 BS=0 n=0 | ";
    next.audioDevice = {};

    // 100000 + 1234 gives monoMs=101234 and monoNs=101234000000; firstDumpLatencyMs is the 1234 ms
    // since the session started.
    advanceFakeMillis (1234);
    Logger::emitChainSnapshotImpl (true);

    // The lines come in a fixed order: the snapshot's extraLine as given, then the env line, then
    // the dump line.
    ASSERT_EQ (captured.lines.size(), 3);
    EXPECT_EQ (captured.lines[0], "[RT-PLUGIN-MAP] hash=ab12cd SR=0 BS=0 n=0 | ");
    EXPECT_TRUE (fullMatch (captured.lines[1],
                            R"(\[PATCH-ENV\] schemaVersion=1 envSeq=[1-9][0-9]* monoNs=101234000000 audioDevice=pending )"
                            R"(sampleRate=0 bufferSize=0 actualBufferSize=0 pluginChainHash=0xab12cd)"))
        << captured.lines[1];
    EXPECT_EQ (captured.lines[2],
               "[C9-DUMP] schemaVersion=1 nodeId=" + juce::String (ToviPatch::nodeId())
                   + " monoMs=101234 sessionSeq=1 firstDumpLatencyMs=1234 baseline=1"
                     " localL/R/T=0,0,0 localDepthL/R/T=0,0,0 serverL/R/T=0,0,0 serverDepthL/R/T=0,0,0"
                     " chainHash=0x00ab12cd n=0 droppedNoQuery=0 droppedBackpressure=0 asyncCapBump=0"
                     " asyncCapFrom=0 asyncCap=512 asyncCapInit=0 asyncCapBumpMs=0");

    // The next snapshot of the session: no latency, not a baseline, the env
    // sequence one further.
    const auto envSeq = captured.lines[1].fromFirstOccurrenceOf ("envSeq=", false, false).getIntValue();
    captured.lines.clear();
    // 101234 + 2000 gives monoMs=103234 in the second dump, and sessionSeq counts up to 2.
    advanceFakeMillis (2000);
    Logger::emitChainSnapshotImpl (false);
    ASSERT_EQ (captured.lines.size(), 3);
    EXPECT_TRUE (captured.lines[1].contains (" envSeq=" + juce::String (envSeq + 1) + " "));
    EXPECT_TRUE (captured.lines[2].contains (" monoMs=103234 sessionSeq=2 firstDumpLatencyMs=0 baseline=0 "));
}

TEST_F (ChainSnapshotTest, OneChangeIsWrittenOnTheTenthStepAfterTheStepThatSawIt)
{
    installQuery();
    Logger::notifyChainChanged();

    // Step 1 sees the change; steps 2 to 11 are the 500 ms of quiet.
    EXPECT_EQ (stepsUntilDump (30), 11);
    // The debounce asks the query only once, when it writes, not on each step.
    EXPECT_EQ (queries, 1);
    EXPECT_TRUE (captured.lines[captured.lines.size() - 1].contains (" baseline=0 "));

    // Handled: nothing more without a new change.
    idle (40);
    // 40 more steps (2000 ms) with no change add nothing: the change was consumed.
    EXPECT_EQ (dumps(), 1);
}

TEST_F (ChainSnapshotTest, FiveChangesAHundredMillisecondsApartGiveOneSnapshotAfterTheLast)
{
    installQuery();
    // Each change is followed by two steps (100 ms), so the 500 ms of quiet never completes until
    // the last change.
    for (int change = 0; change < 5; ++change)
    {
        Logger::notifyChainChanged();
        idle (2);
    }
    EXPECT_EQ (dumps(), 0);

    // The fifth change was seen two steps ago: nine steps of quiet remain.
    EXPECT_EQ (stepsUntilDump (30), 9);
    idle (40);
    EXPECT_EQ (dumps(), 1);
}

TEST_F (ChainSnapshotTest, ChangeTooSoonAfterASnapshotIsDroppedButALaterOneIsWritten)
{
    installQuery();
    Logger::emitChainSnapshotImpl (true);
    ASSERT_EQ (dumps(), 1);

    // 300 ms later: its snapshot would fall 800 to 850 ms after the last one.
    idle (6);
    Logger::notifyChainChanged();
    // Nothing within 40 steps (2000 ms): the change is dropped, not held until the snapshot would
    // be far enough after the last one.
    EXPECT_EQ (stepsUntilDump (40), -1);
    EXPECT_EQ (dumps(), 1);

    Logger::notifyChainChanged();
    EXPECT_EQ (stepsUntilDump (40), 11);
    EXPECT_EQ (dumps(), 2);
}

// Here the change is seen at 550 ms, so its snapshot falls at about 1050 ms after the forced one,
// compared with 850 ms in the previous test.
TEST_F (ChainSnapshotTest, ChangeHalfASecondAfterASnapshotIsWritten)
{
    installQuery();
    Logger::emitChainSnapshotImpl (true);
    idle (10);
    Logger::notifyChainChanged();
    EXPECT_EQ (stepsUntilDump (40), 11);
    EXPECT_EQ (dumps(), 2);
}

// The three calls made without a query write nothing and add 3 to the lost count; the next
// snapshot that can be written reports that count first and clears it.
TEST_F (ChainSnapshotTest, SnapshotsWithoutAQueryAreCountedAndReportedFirst)
{
    for (int i = 0; i < 3; ++i)
        Logger::emitChainSnapshotImpl (false);
    EXPECT_TRUE (captured.lines.isEmpty());

    installQuery();
    Logger::emitChainSnapshotImpl (true);
    ASSERT_EQ (captured.lines.size(), 3);
    EXPECT_EQ (captured.lines[0], "[PATCH-CHAIN-DROP] schemaVersion=1 count=3 reason=chainQueryFn_unset");
    EXPECT_TRUE (captured.lines[1].startsWith ("[PATCH-ENV] "));
    EXPECT_TRUE (captured.lines[2].startsWith ("[C9-DUMP] "));

    captured.lines.clear();
    advanceFakeMillis (1000);
    Logger::emitChainSnapshotImpl (false);
    EXPECT_TRUE (captured.withTag ("[PATCH-CHAIN-DROP]").isEmpty());
}

// After only 3 steps the flush writes the pending change at once; the second flush and 40 idle
// steps write nothing more, so the flush cleared the debounce.
TEST_F (ChainSnapshotTest, StopWithAPendingChangeFlushesItOnceAndClearsTheDebounce)
{
    installQuery();
    Logger::notifyChainChanged();
    idle (3);

    Logger::flushPendingChainSnapshot();
    EXPECT_EQ (dumps(), 1);

    Logger::flushPendingChainSnapshot();
    idle (40);
    EXPECT_EQ (dumps(), 1);
}

TEST_F (ChainSnapshotTest, ChangesWithoutTrackingOnlyCount)
{
    // The debounce and a flush each ask for a snapshot of their change:
    // both are counted as lost and reported by the next snapshot.
    Logger::notifyChainChanged();
    // 30 steps (1500 ms) are enough for the debounce to reach the eleventh step and ask for its
    // snapshot, which is counted as lost.
    idle (30);
    Logger::notifyChainChanged();
    Logger::flushPendingChainSnapshot();
    EXPECT_TRUE (captured.lines.isEmpty());

    installQuery();
    Logger::emitChainSnapshotImpl (true);
    ASSERT_FALSE (captured.lines.isEmpty());
    EXPECT_EQ (captured.lines[0], "[PATCH-CHAIN-DROP] schemaVersion=1 count=2 reason=chainQueryFn_unset");
}

TEST_F (ChainSnapshotTest, TheTimerOnTheMessageThreadWritesTheSnapshotAfterTheQuietTime)
{
    // Real time here: the clock override is dropped and the timer runs.
    Logger::setClockForTestingOnly (nullptr);
    installQuery();
    Logger::startChainDebounce();
    Logger::notifyChainChanged();
    const auto started = juce::Time::getMillisecondCounterHiRes();

    auto* messages = juce::MessageManager::getInstance();
    // 400 ms of real dispatching is shorter than the quiet time, so no snapshot is written yet.
    messages->runDispatchLoopUntil (400);
    EXPECT_EQ (dumps(), 0);

    constexpr double kGiveUpMs = 5000.0;
    // The loop polls in 10 ms slices until one dump appears or 5000 ms pass.
    while (dumps() == 0 && juce::Time::getMillisecondCounterHiRes() - started < kGiveUpMs)
        messages->runDispatchLoopUntil (10);

    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;
    ASSERT_EQ (dumps(), 1);
    EXPECT_GE (elapsed, 500.0);
    // This stops the timer that startChainDebounce started.
    Logger::stopChainDebounce();
}

TEST (ChainMapBuilder, HashAndMapLineFollowStripAndSlotOrder)
{
    // A one-character identifier hashes to that character's code; the builder's hash below depends
    // on the strip, slot and identifier of every slot.
    EXPECT_EQ (ChainMapBuilder::identifierHash ("A"), 0x41u);
    EXPECT_EQ (ChainMapBuilder::identifierHash ("VST3-ToviFixtureGain-1a2b3c4d-5e6f7a8b"), 0x4d01219du);
    EXPECT_EQ (ChainMapBuilder::identifierHash (juce::String::fromUTF8 ("코러스")), 0x0321528cu);

    ChainMapBuilder one;
    one.addSlot (0, 2, "A", "Gain");
    EXPECT_EQ (one.hash(), 0xfb58d2aeu);

    ChainMapBuilder two;
    two.addSlot (0, 2, "VST3-ToviFixtureGain-1a2b3c4d-5e6f7a8b", "ToviFixtureGain");
    two.addSlot (5, 7, juce::String::fromUTF8 ("코러스"), juce::String::fromUTF8 ("코러스"));
    EXPECT_EQ (two.hash(), 0x2245f914u);
    EXPECT_EQ (two.count(), 2);

    // With the engine running, a rate of 48000.9 gives sampleRate 48000 (truncated), the buffer
    // size fills both size fields, and the map line lists slots as ch<strip>s<slot>=<name> in the
    // order they were added.
    const auto running = two.makeSnapshot (true, 48000.9, 128);
    EXPECT_EQ (running.audioDevice, "satellite");
    EXPECT_EQ (running.sampleRate, 48000);
    EXPECT_EQ (running.bufferSize, 128);
    EXPECT_EQ (running.actualBufferSize, 128);
    EXPECT_EQ (running.pluginChainHash, 0x2245f914u);
    EXPECT_EQ (running.extraLine, juce::String::fromUTF8 (
                                      "[RT-PLUGIN-MAP] hash=2245f914 SR=48000 BS=128 n=2 | ch0s2=ToviFixtureGain,ch5s7=코러스"));
}

TEST (ChainMapBuilder, EmptyChainWithTheEngineOff)
{
    // With the engine off, the given rate and size are ignored and reported as 0; an empty chain
    // hashes to 0, and the map line ends after "| ".
    const auto snapshot = ChainMapBuilder().makeSnapshot (false, 44100.0, 512);
    EXPECT_EQ (snapshot.audioDevice, "pending");
    EXPECT_EQ (snapshot.sampleRate, 0);
    EXPECT_EQ (snapshot.bufferSize, 0);
    EXPECT_EQ (snapshot.actualBufferSize, 0);
    EXPECT_EQ (snapshot.pluginChainHash, 0u);
    EXPECT_EQ (snapshot.extraLine, "[RT-PLUGIN-MAP] hash=0 SR=0 BS=0 n=0 | ");
}

TEST (ChainMapBuilder, LeadingZeroHashPrintsShortInEnvAndMapAndPaddedInDump)
{
    ChainMapBuilder builder;
    builder.addSlot (32, 1, "id60000", "Delay");
    ASSERT_EQ (builder.hash(), 0x0bf53595u);

    const auto snapshot = builder.makeSnapshot (false, 0, 0);
    EXPECT_EQ (snapshot.extraLine, "[RT-PLUGIN-MAP] hash=bf53595 SR=0 BS=0 n=1 | ch32s1=Delay");

    using Logger = ToviPatch::PatchLogger;
    // This plain TEST sets up and resets the logger itself; the reset afterwards leaves no session
    // for later tests.
    Logger::resetForTestingOnly();
    CapturedLines captured;
    Logger::initSession ("server", "1.2.3.2", "Jun 18 2026", "12:19:02", captured.sink());
    // The snapshot is captured by value, so the query still returns it after this scope changes.
    Logger::getInstance().chainQueryFn = [snapshot] { return snapshot; };
    Logger::emitChainSnapshotImpl (true);
    Logger::resetForTestingOnly();

    ASSERT_EQ (captured.withTag ("[PATCH-ENV] ").size(), 1);
    ASSERT_EQ (captured.withTag ("[C9-DUMP] ").size(), 1);
    EXPECT_TRUE (captured.withTag ("[PATCH-ENV] ")[0].endsWith (" pluginChainHash=0xbf53595"));
    EXPECT_TRUE (captured.withTag ("[C9-DUMP] ")[0].contains (" chainHash=0x0bf53595 "));
}

TEST_F (ChainSnapshotTest, QueryCanBeEmptiedOnAnotherThreadWhileSnapshotsRun)
{
    // The server button stops the server on a thread of its own while the
    // debounce may be asking for a snapshot on the message thread.
    std::atomic<bool> done { false };
    // The stopper keeps switching the query between set and empty, so each forced snapshot below
    // may find either one.
    std::thread stopper ([&] {
        while (! done.load())
        {
            Logger::getInstance().chainQueryFn = [] { return ChainSnapshot {}; };
            Logger::getInstance().chainQueryFn = {};
        }
    });

    constexpr int kSnapshots = 2000;
    for (int i = 0; i < kSnapshots; ++i)
        Logger::emitChainSnapshotImpl (true);
    done.store (true);
    stopper.join();

    // Every snapshot was either written or counted as lost (and the lost
    // ones were reported by a later snapshot or are still counted).
    Logger::getInstance().chainQueryFn = [] { return ChainSnapshot {}; };
    Logger::emitChainSnapshotImpl (true);
    int lost = 0;
    // Adds up the counts of every drop line, since losses can be reported in several batches.
    for (const auto& line : captured.withTag ("[PATCH-CHAIN-DROP] "))
        lost += line.fromFirstOccurrenceOf ("count=", false, false).getIntValue();
    EXPECT_EQ (dumps() + lost, kSnapshots + 1);
}

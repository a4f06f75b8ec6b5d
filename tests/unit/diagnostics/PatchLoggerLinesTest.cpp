/*
 * Checks the exact text of every event line the patch logger emits and the event ids appended to
 * it. The clock is pinned at 987654321 ns, and each case emits one line. That line must equal the
 * case's text followed by the common keys, and each line's event number must be one higher than
 * the last. Other tests show that monoNs comes from the raw clock when no override is set, that
 * after a reset lines are discarded but still use up numbers, and that concurrent emitters get
 * distinct consecutive numbers.
 */
#include "tests/unit/diagnostics/PatchLoggerTestSupport.h"

#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace tovi::test;

namespace
{

struct LineCase
{
    std::function<void()> emit;
    juce::String expected; // the line before its common keys, at monoNs=987654321
};

} // namespace

TEST_F (PatchLoggerTest, EveryEventLineHasItsExactTextAndConsecutiveEventIds)
{
    startSession();
    // The clock is pinned after the session has started, so every case reads the same monoNs.
    Logger::setClockForTestingOnly (fakeRawClock);
    fakeRawNanos.store (987654321);

    using L = Logger;
    // Some expected texts show formatting rules: a 64-bit rssKb is printed in full, jitter is
    // printed with three decimals (1.5 becomes 1.500), stack frames are joined by '|' and end at a
    // null after the first frame, and three null frames print N/A.
    const LineCase cases[] = {
        { [] { L::emitRssSample (123456); }, "[RT-RSS] rssKb=123456 monoNs=987654321" },
        { [] { L::emitRssSample (5'000'000'000ull); }, "[RT-RSS] rssKb=5000000000 monoNs=987654321" },
        { [] { L::emitSocketDrop (42, 7, 3, 2, 10000); },
          "[SOC-DROP] windowMs=10000 monoNs=987654321 gapDelta=42 lateDiscardDelta=7 reorderDelta=3 connectedClients=2" },
        { [] { L::emitClientJitter (0, "192.168.10.20:47100", 0.512, 1.234, 10, 10000); },
          "[CLIENT-JITTER] clientIdx=0 addr=192.168.10.20:47100 jitterP50ms=0.512 jitterP95ms=1.234 sampleN=10 windowMs=10000" },
        { [] { L::emitClientJitter (0, "all", 1.5, 12.25, 4000000000u, 10000); },
          "[CLIENT-JITTER] clientIdx=0 addr=all jitterP50ms=1.500 jitterP95ms=12.250 sampleN=4000000000 windowMs=10000" },
        { [] { L::emitWorkerActivity ("start", 9); }, "[RT-WORKER] event=start monoNs=987654321 numWorkers=9" },
        { [] { L::emitWorkerActivity ("stop", 0); }, "[RT-WORKER] event=stop monoNs=987654321 numWorkers=0" },
        { [] { L::emitPlugInit ("VST3", "Reverb Pro", 87, 2048); },
          "[PLUG-INIT] type=VST3 name=Reverb Pro init_ms=87 rss_delta_kb=2048 monoNs=987654321" },
        { [] { L::emitPlugInit ("VST3", "리버브", 4000000000u, -512); },
          juce::String::fromUTF8 ("[PLUG-INIT] type=VST3 name=리버브 init_ms=4000000000 rss_delta_kb=-512 monoNs=987654321") },
        { [] { L::emitPlugInitFail ("AU", "Compressor", -42, "AUPlugin::init()", "formatManager::create()", nullptr); },
          "[PLUG-INIT-FAIL] type=AU name=Compressor error_code=-42 stack=AUPlugin::init()|formatManager::create() monoNs=987654321" },
        { [] { L::emitPlugInitFail ("VST3", "Gain", -1, nullptr, nullptr, nullptr); },
          "[PLUG-INIT-FAIL] type=VST3 name=Gain error_code=-1 stack=N/A monoNs=987654321" },
        { [] { L::emitPlugInitFail ("VST3", "Gain", -2, "frame0", nullptr, "frame2"); },
          "[PLUG-INIT-FAIL] type=VST3 name=Gain error_code=-2 stack=frame0 monoNs=987654321" },
        { [] { L::emitPlugInitFail ("VST3", "Gain", -2, nullptr, "frame1", nullptr); },
          "[PLUG-INIT-FAIL] type=VST3 name=Gain error_code=-2 stack=|frame1 monoNs=987654321" },
        { [] { L::emitPlugInitFail ("builtin", "BuiltinFX", 0, "", "", "frame2"); },
          "[PLUG-INIT-FAIL] type=builtin name=BuiltinFX error_code=0 stack=N/A monoNs=987654321" },
        { [] { L::emitPluginScanActivity ("start", "server"); }, "[PLUG-SCAN] event=start monoNs=987654321 scope=server" },
        { [] { L::emitPluginScanActivity ("end", "local"); }, "[PLUG-SCAN] event=end monoNs=987654321 scope=local" },
    };

    const auto sid = Logger::sessionId();
    // nextEventId itself uses up a number, so the first case is expected to get that number plus
    // one.
    auto number = eventNumberOf (Logger::nextEventId());

    for (const auto& c : cases)
    {
        captured.lines.clear();
        c.emit();
        ++number;
        ASSERT_EQ (captured.lines.size(), 1) << c.expected;
        EXPECT_EQ (captured.lines[0],
                   c.expected + " schemaVersion=1 sessionId=" + sid + " eventId=" + sid + "-" + juce::String (number));
    }
}

TEST_F (PatchLoggerTest, MonoNsIsTheRawMonotonicClock)
{
    startSession();
    captured.lines.clear();

    Logger::emitWorkerActivity ("start", 2);

    ASSERT_EQ (captured.lines.size(), 1);
    const auto line = captured.lines[0].toStdString();
    EXPECT_TRUE (fullMatch (line, R"(\[RT-WORKER\] event=start monoNs=[1-9][0-9]* numWorkers=2 schemaVersion=1 )"
                                  R"(sessionId=[0-9a-f]{8} eventId=[0-9a-f]{8}-[0-9]+)"))
        << line;
}

TEST_F (PatchLoggerTest, AfterResetLinesAreBuiltAndDiscarded)
{
    // Between reset and the next session the sink discards: nothing reaches
    // the old sink, while each line still uses up its event number.
    startSession();
    // The reset happens after startSession's header has reached captured; that header is the
    // single line counted below.
    Logger::resetForTestingOnly();
    const auto n0 = eventNumberOf (Logger::nextEventId());

    Logger::emitWorkerActivity ("start", 4);
    Logger::emitPluginScanActivity ("end", "local");

    EXPECT_EQ (captured.lines.size(), 1);
    // One number goes to nextEventId and two to the discarded lines, so the next one is n0 + 3.
    EXPECT_EQ (eventNumberOf (Logger::nextEventId()), n0 + 3);
}

TEST_F (PatchLoggerTest, ConcurrentEmittersGetDistinctConsecutiveEventNumbers)
{
    std::mutex linesLock;
    juce::StringArray lines;
    // Four threads call the sink, so it takes a lock around each add.
    Logger::initSession ("server", "1.2.3.2", "Jun 18 2026", "12:19:02", [&] (const juce::String& line) {
        std::lock_guard<std::mutex> guard (linesLock);
        lines.add (line);
    });
    // This drops the session header, so only the 1000 worker lines are counted.
    lines.clear();
    const auto first = eventNumberOf (Logger::nextEventId()) + 1;

    constexpr int kThreads = 4, kLinesEach = 250;
    std::vector<std::thread> emitters;
    for (int t = 0; t < kThreads; ++t)
        emitters.emplace_back ([] {
            for (int i = 0; i < kLinesEach; ++i)
                Logger::emitWorkerActivity ("start", i);
        });
    for (auto& thread : emitters)
        thread.join();

    ASSERT_EQ (lines.size(), kThreads * kLinesEach);
    std::set<uint64_t> numbers;
    for (const auto& line : lines)
        numbers.insert (eventNumberOf (line));
    // 1000 distinct numbers whose lowest and highest are 999 apart must be consecutive, with no
    // duplicate and no gap.
    EXPECT_EQ (numbers.size(), (size_t) (kThreads * kLinesEach));
    EXPECT_EQ (*numbers.begin(), first);
    EXPECT_EQ (*numbers.rbegin(), first + kThreads * kLinesEach - 1);
}

/*
 * Tests three diagnostic helpers: queryResidentKb with parseRssIntervalMs, AudioWorkerLoadSampler
 * and ReorderLogCoalescer. The sampler takes a tick source that returns one CpuTicks per
 * processor; a priming read sets a baseline, and each later sample turns the counter deltas into
 * busy percentages, with the performance cores placed first. ScriptedTicks hands out fixed tick
 * sets in order, so every percentage can be traced by hand. The coalescer writes the first line
 * for a key, counts repeats that fall within one second of the last written line, and appends that
 * count to the next line it writes.
 */
#include "diagnostics/AudioWorkerLoadSampler.h"
#include "diagnostics/ReorderLogCoalescer.h"
#include "diagnostics/ResidentMemory.h"

#include <gtest/gtest.h>

#include <climits>
#include <deque>
#include <thread>

using tovi::platform::CpuTicks;

namespace
{

using Ticks = std::vector<CpuTicks>;

// Tick counters handed out one set per sample, in order.
struct ScriptedTicks
{
    std::deque<Ticks> sets;
    AudioWorkerLoadSampler::TickSource source()
    {
        return [this] {
            Ticks next;
            // Once the script is used up an empty set comes back, which the sampler treats as a
            // failed read.
            if (! sets.empty())
            {
                next = sets.front();
                sets.pop_front();
            }
            return next;
        };
    }
};

CpuTicks ticks (uint64_t user, uint64_t system, uint64_t idle, uint64_t nice)
{
    return { user, system, idle, nice };
}

std::vector<uint8_t> bytes (std::initializer_list<int> values)
{
    std::vector<uint8_t> result;
    for (auto v : values)
        result.push_back ((uint8_t) v);
    return result;
}

constexpr int64_t kSecondNs = 1'000'000'000;

struct Written
{
    juce::StringArray lines;
    ReorderLogCoalescer::Sink sink()
    {
        return [this] (const juce::String& line) { lines.add (line); };
    }
};

} // namespace

TEST (ResidentMemory, RealQueryGivesASaneSizeInKiB)
{
    const auto kb = queryResidentKb();
    // Between 1024 KiB and 32 GiB, a loose range that any running test process falls inside.
    EXPECT_GE (kb, 1024u);
    EXPECT_LE (kb, 33554432u);
}

TEST (ResidentMemory, IntervalIsParsedLikeAtoiWithFiveSecondsAsDefault)
{
    struct Case { const char* text; int ms; };
    // Zero, negatives, text without leading digits, empty and null all fall back to 5000 ms;
    // trailing text such as "ms" after the digits is ignored, and values too large for int are
    // clamped to INT_MAX.
    const Case cases[] = {
        { "250", 250 }, { "  42ms", 42 }, { "+7", 7 }, { "1", 1 },
        { "0", 5000 }, { "-5", 5000 }, { "abc", 5000 }, { "", 5000 }, { nullptr, 5000 },
        { "99999999999", INT_MAX },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseRssIntervalMs (c.text), c.ms) << (c.text != nullptr ? c.text : "(null)");
}

TEST (AudioWorkerLoadSampler, LoadsFromTickDeltas)
{
    struct Case { const char* what; Ticks previous, current; std::vector<uint8_t> loads; };
    // Load is the busy ticks (user, system and nice) over all ticks since the previous read,
    // truncated: the third case has 10 + 5 + 5 busy of 70, giving 28. Unsigned subtraction carries
    // wrapped counters, so UINT64_MAX - 9 to 10 is 20 ticks. A change in processor count gives no
    // loads.
    const Case cases[] = {
        { "no ticks in between counts 0", { ticks (5, 5, 5, 5) }, { ticks (5, 5, 5, 5) }, bytes ({ 0 }) },
        { "fully busy", { ticks (0, 0, 0, 0) }, { ticks (50, 30, 0, 20) }, bytes ({ 100 }) },
        { "user, system and nice are busy", { ticks (10, 10, 10, 10) }, { ticks (20, 15, 60, 15) }, bytes ({ 28 }) },
        { "per processor", { ticks (0, 0, 0, 0), ticks (0, 0, 0, 0) }, { ticks (1, 0, 3, 0), ticks (0, 0, 7, 0) }, bytes ({ 25, 0 }) },
        { "counters that wrapped", { ticks (UINT64_MAX - 9, 0, UINT64_MAX, 0) }, { ticks (10, 0, 19, 0) }, bytes ({ 50 }) },
        { "processor count changed", { ticks (0, 0, 0, 0) }, { ticks (1, 0, 1, 0), ticks (1, 0, 1, 0) }, {} },
        { "no processors", {}, {}, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AudioWorkerLoadSampler::loadsBetween (c.previous, c.current), c.loads) << c.what;
}

TEST (AudioWorkerLoadSampler, PrimesFirstThenReportsAndKeepsTheLastResultOnFailure)
{
    ScriptedTicks script;
    script.sets = {
        { ticks (0, 0, 0, 0), ticks (0, 0, 0, 0) },        // priming sample
        { ticks (10, 0, 10, 0), ticks (0, 0, 20, 0) },     // 50 %, 0 %
        {},                                                // failed read
        { ticks (10, 0, 10, 0) },                          // processor count changed: new baseline
        { ticks (20, 0, 10, 0) },                          // 100 % against that baseline
    };
    // The second argument is the performance core count; with 0 the loads stay in processor order.
    AudioWorkerLoadSampler sampler (script.source(), 0);

    // By the time the first result returns, two sets are used: the priming set as baseline and the
    // next one for the 50 % and 0 % loads.
    auto result = sampler.sample();
    EXPECT_EQ (result.loads, bytes ({ 50, 0 }));
    EXPECT_EQ (result.perfCoreCount, 0);

    // The empty set is a failed read, so the previous result comes back unchanged.
    EXPECT_EQ (sampler.sample().loads, bytes ({ 50, 0 }));
    // A single processor cannot be compared with a two-processor baseline, so this set becomes the
    // new baseline and the old result is kept.
    EXPECT_EQ (sampler.sample().loads, bytes ({ 50, 0 }));
    // Against the baseline (10, 0, 10, 0), the set (20, 0, 10, 0) is 10 busy ticks of 10, so 100.
    EXPECT_EQ (sampler.sample().loads, bytes ({ 100 }));
}

TEST (AudioWorkerLoadSampler, PerformanceCoresComeFirst)
{
    ScriptedTicks script;
    Ticks before, after;
    for (uint64_t cpu = 0; cpu < 10; ++cpu)
    {
        before.push_back (ticks (0, 0, 0, 0));
        after.push_back (ticks (cpu, 0, 10 - cpu, 0)); // processor i is i * 10 % busy
    }
    script.sets = { before, after };

    // With four performance cores, the last four processors (60 to 90 %) are reported first,
    // followed by processors 0 to 5.
    AudioWorkerLoadSampler sampler (script.source(), 4);
    const auto result = sampler.sample();
    EXPECT_EQ (result.perfCoreCount, 4);
    EXPECT_EQ (result.loads, bytes ({ 60, 70, 80, 90, 0, 10, 20, 30, 40, 50 }));
}

TEST (AudioWorkerLoadSampler, MorePerformanceCoresThanProcessorsAreLimited)
{
    ScriptedTicks script;
    script.sets = { { ticks (0, 0, 0, 0), ticks (0, 0, 0, 0) }, { ticks (1, 0, 1, 0), ticks (0, 0, 1, 0) } };
    AudioWorkerLoadSampler sampler (script.source(), 16);
    const auto result = sampler.sample();
    // Sixteen performance cores are capped at the two processors that were read.
    EXPECT_EQ (result.perfCoreCount, 2);
    EXPECT_EQ (result.loads, bytes ({ 50, 0 }));
}

TEST (AudioWorkerLoadSampler, RealProcessorsGiveOneLoadEachAfterThePrimingSample)
{
    // Default construction reads the real processor counters.
    AudioWorkerLoadSampler sampler;
    const auto processors = tovi::platform::readCpuTicks().size();
    ASSERT_GT (processors, 0u);

    // Keep one processor busy so that the counters move.
    const auto until = juce::Time::getMillisecondCounterHiRes() + 200.0;
    // A busy loop of 200 ms, so the counters advance between the priming read and the sample.
    while (juce::Time::getMillisecondCounterHiRes() < until) {}

    const auto result = sampler.sample();
    ASSERT_EQ (result.loads.size(), processors);
    EXPECT_EQ (result.perfCoreCount, 0);
    for (auto load : result.loads)
        EXPECT_LE (load, 100);
}

TEST (AudioWorkerLoadSampler, TwoThreadsSampleSafely)
{
    AudioWorkerLoadSampler sampler;
    // Both threads sample at the same time; every result must still have perfCoreCount no larger
    // than its number of loads.
    auto hammer = [&sampler] {
        for (int i = 0; i < 200; ++i)
        {
            const auto result = sampler.sample();
            EXPECT_LE ((size_t) result.perfCoreCount, result.loads.size());
        }
    };
    std::thread control (hammer);
    hammer();
    control.join();
}

TEST (ReorderLogCoalescer, SuppressesRepeatsForOneSecondAndCountsThem)
{
    ReorderLogCoalescer coalescer;
    Written out;
    // Every emit uses the same key, so they all share one window.
    const auto emit = [&] (int64_t ns) { coalescer.emitAt (ns, "reorder-move-ok", "[reorder] move ok", out.sink()); };

    emit (0);
    // The emits at 100 to 500 ms fall within a second of the first line, so they are only counted.
    for (int i = 1; i <= 5; ++i)
        emit (i * 100'000'000);
    // At 1.1 s the window from 0 has passed, so the line is written with the five counted emits;
    // the emit at 1.2 s opens a new count.
    emit (1'100'000'000);
    emit (1'200'000'000);

    ASSERT_EQ (out.lines.size(), 2);
    EXPECT_EQ (out.lines[0], "[reorder] move ok");
    EXPECT_EQ (out.lines[1], "[reorder] move ok [COALESCED x5]");

    // The window runs from the last written line: exactly one second later
    // is still inside it, one nanosecond more is not.
    emit (1'100'000'000 + kSecondNs);
    emit (1'100'000'000 + kSecondNs + 1);
    ASSERT_EQ (out.lines.size(), 3);
    // x2 counts the emits at 1.2 s and 2.1 s.
    EXPECT_EQ (out.lines[2], "[reorder] move ok [COALESCED x2]");
}

TEST (ReorderLogCoalescer, KeysAreIndependentAndAnEmptySinkStillCounts)
{
    ReorderLogCoalescer coalescer;
    Written out;

    coalescer.emitAt (0, "reorder-watchdog-err", "err", out.sink());
    coalescer.emitAt (1, "reorder-watchdog-warn", "warn", out.sink());
    // Within the window an empty-sink emit is counted like any other; at kSecondNs + 2 the warn
    // key is outside its window, so nothing is printed and no count carries into the later "warn"
    // line.
    coalescer.emitAt (2, "reorder-watchdog-err", "err", {});
    coalescer.emitAt (kSecondNs + 2, "reorder-watchdog-warn", "warn", {});
    coalescer.emitAt (kSecondNs + 3, "reorder-watchdog-err", "err", out.sink());
    coalescer.emitAt (3 * kSecondNs, "reorder-watchdog-warn", "warn", out.sink());

    EXPECT_EQ (out.lines, juce::StringArray ({ "err", "warn", "err [COALESCED x1]", "warn" }));
}

TEST (ReorderLogCoalescer, ProcessWideInstanceReadsTheClock)
{
    // The same reference comes back on every call, so a single instance serves the whole process.
    auto& coalescer = reorderLogCoalescer();
    EXPECT_EQ (&coalescer, &reorderLogCoalescer());

    Written out;
    coalescer.emit ("test-clock-key", "first", out.sink());
    // emit reads the real clock; the second call lands within a second of the first, so it is
    // suppressed.
    coalescer.emit ("test-clock-key", "second", out.sink());
    EXPECT_EQ (out.lines, juce::StringArray ({ "first" }));
}

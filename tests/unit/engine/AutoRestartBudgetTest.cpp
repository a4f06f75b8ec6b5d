// The one burst and budget rule that the crash handler and the self-checks
// share, on a real strip's counters and on bare values.

#include "engine/AutoRestartBudget.h"
#include "engine/ServerChannelStrip.h"

#include <gtest/gtest.h>

namespace
{

TEST (AutoRestartBudget, RapidCrashesOfAStripSlotAccumulateThenIsolate)
{
    ServerChannelStrip strip;
    auto& count = strip.autoRestartCount[0];
    auto& last = strip.lastAutoRestartMs[0];

    const std::vector<std::pair<int64_t, AutoRestartDecision>> steps {
        { 50'000, { 1, AutoRestartVerdict::restart } },
        { 52'000, { 2, AutoRestartVerdict::restart } },
        { 54'000, { 3, AutoRestartVerdict::restart } },
        { 56'000, { 4, AutoRestartVerdict::isolate } },
    };

    for (const auto& [timeMs, wanted] : steps)
    {
        const auto decision = applyAutoRestartBudget (count, last, timeMs);
        EXPECT_EQ (decision.attempt, wanted.attempt) << timeMs;
        EXPECT_EQ (decision.verdict, wanted.verdict) << timeMs;
        EXPECT_EQ (count, wanted.attempt) << timeMs;
    }

    // Isolation keeps the time of the last restart.
    EXPECT_EQ (last, 54'000);

    for (int slot = 1; slot < ServerChannelStrip::kNumSlots; ++slot)
    {
        EXPECT_EQ (strip.autoRestartCount[static_cast<size_t> (slot)], 0);
        EXPECT_EQ (strip.lastAutoRestartMs[static_cast<size_t> (slot)], 0);
    }
}

TEST (AutoRestartBudget, StableGapBoundary)
{
    struct Case
    {
        int count;
        int64_t lastMs, crashMs;
        AutoRestartDecision wanted;
        int64_t lastAfter;
    };

    const Case cases[] {
        { 3, 100'000, 110'001, { 1, AutoRestartVerdict::restart }, 110'001 }, // more than 10 s: a new burst
        { 3, 100'000, 110'000, { 4, AutoRestartVerdict::isolate }, 100'000 }, // exactly 10 s: the burst goes on
        { 0, 0, 7, { 1, AutoRestartVerdict::restart }, 7 },                   // never restarted
        { 4, 54'000, 60'000, { 5, AutoRestartVerdict::isolate }, 54'000 },    // an isolated slot reloaded by a client
    };

    for (const auto& c : cases)
    {
        int count = c.count;
        int64_t last = c.lastMs;
        const auto decision = applyAutoRestartBudget (count, last, c.crashMs);
        EXPECT_EQ (decision.attempt, c.wanted.attempt) << c.crashMs;
        EXPECT_EQ (decision.verdict, c.wanted.verdict) << c.crashMs;
        EXPECT_EQ (count, c.wanted.attempt) << c.crashMs;
        EXPECT_EQ (last, c.lastAfter) << c.crashMs;
    }
}

} // namespace

/*
 * Checks the restart limits and the burst counting that decides when a slot stops being restarted
 * automatically: crashes no more than the stable gap apart add to one count, and a count above the
 * limit exhausts the budget.
 */
#include "engine/SlotRestartBudget.h"

#include <gtest/gtest.h>

namespace
{

TEST (SlotRestartBudget, Limits)
{
    EXPECT_EQ (kSvrMaxSlotRestarts, 3);
    EXPECT_EQ (kSvrMaxAutoRestarts, 3);
    EXPECT_EQ (kSvrAutoRestartStableMs, 10000);
}

TEST (SlotRestartBudget, RapidCrashesAccumulateUntilIsolation)
{
    int count = 0;
    int64_t lastRestartMs = 0;

    for (const int64_t crashMs : { 50'000, 52'000, 54'000, 56'000 })
    {
        count = nextAutoRestartCount (count, lastRestartMs, crashMs);

        if (! autoRestartBudgetExhausted (count))
            lastRestartMs = crashMs;
    }

    // Traced: 50000 gives 1, 52000 gives 2, 54000 gives 3, 56000 gives 4; that fourth crash
    // exhausts the budget, so its time is never kept as a restart.
    EXPECT_EQ (count, 4);
    EXPECT_TRUE (autoRestartBudgetExhausted (count));
    EXPECT_EQ (lastRestartMs, 54'000);
    EXPECT_FALSE (autoRestartBudgetExhausted (3));
}

TEST (SlotRestartBudget, StableGapStartsANewBurstOnlyWhenLonger)
{
    EXPECT_EQ (nextAutoRestartCount (3, 100'000, 110'000), 4);
    // A gap of exactly 10000 ms stays in the burst; one millisecond more starts over at 1.
    EXPECT_EQ (nextAutoRestartCount (3, 100'000, 110'001), 1);
    EXPECT_EQ (nextAutoRestartCount (0, 0, 999'999'999), 1) << "never restarted";
    EXPECT_EQ (nextAutoRestartCount (4, 0, 5), 5) << "an isolated slot reloaded by a client";
}

} // namespace

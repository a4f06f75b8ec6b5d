#include "engine/HelperStallGuard.h"

#include <gtest/gtest.h>

namespace
{

constexpr int64_t kPeriodNs = 10'000'000;
constexpr int64_t kLightWorkNs = 1'000'000; // within a quarter of the period
constexpr int64_t kSoloNs = 1'000'000;
constexpr int64_t kSharedNs = 400'000;
constexpr int64_t kStalledNs = 3'000'000;

// Drives the guard as the renderer does, one block at a time, and reports
// whether each block was rendered alone.
struct GuardDriver
{
    HelperStallGuard guard;
    int64_t workNs = kLightWorkNs;

    GuardDriver()
    {
        // The renderer's first block, with no work estimate yet, has no
        // helpers: it measures the clock thread alone.
        guard.reset (kPeriodNs);
        guard.startBlock();
        guard.noteSoloBlock (kSoloNs);
    }

    // One block: soloNs when it is rendered alone, sharedNs when helpers share it.
    bool block (int64_t soloNs, int64_t sharedNs)
    {
        const bool alone = guard.rendersAlone();
        guard.startBlock();

        if (alone)
            guard.noteSoloBlock (soloNs);
        else
            guard.noteHelpedBlock (sharedNs, workNs);

        return alone;
    }

    int stalledBlocks (int count)
    {
        int alone = 0;

        for (int k = 0; k < count; ++k)
            alone += block (kSoloNs, kStalledNs) ? 1 : 0;

        return alone;
    }

    int plainBlocks (int count, int64_t soloNs = kSoloNs)
    {
        int alone = 0;

        for (int k = 0; k < count; ++k)
            alone += block (soloNs, kSharedNs) ? 1 : 0;

        return alone;
    }
};

constexpr int kStalls = HelperStallGuard::kStallsBeforeRest;

} // namespace

TEST (HelperStallGuard, RestsAfterEnoughStallsThatABlockAloneConfirmsThenSharesAgain)
{
    GuardDriver driver;

    EXPECT_EQ (driver.stalledBlocks (kStalls - 1), 0);
    EXPECT_EQ (driver.plainBlocks (100), 0);

    // The window's last stall: the next block measures the clock thread
    // alone, the stalls still took longer, and a rest follows.
    EXPECT_EQ (driver.stalledBlocks (1), 0);
    EXPECT_EQ (driver.plainBlocks (1 + HelperStallGuard::kRestBlocks), 1 + HelperStallGuard::kRestBlocks);
    EXPECT_EQ (driver.plainBlocks (100), 0);
}

TEST (HelperStallGuard, StallsFurtherApartThanTheWindowNeverAddUp)
{
    GuardDriver driver;

    for (int window = 0; window < 3; ++window)
    {
        EXPECT_EQ (driver.stalledBlocks (kStalls - 1), 0);
        EXPECT_EQ (driver.plainBlocks (HelperStallGuard::kStallWindowBlocks), 0);
    }
}

TEST (HelperStallGuard, KeepsItsHelpersWhenTheBlockAloneDoesNotConfirmTheStalls)
{
    struct Case
    {
        const char* what;
        int64_t workNs;     // the recent work when the window fills
        int64_t soloNs;     // the block that measures the clock thread alone
        int measuringBlocks; // blocks rendered alone after the window filled
    };

    const Case cases[] = {
        // Plug-ins added while helpers render: the block alone is now as slow
        // as the shared blocks were, so they were no stalls.
        { "heavier work", kLightWorkNs, kStalledNs, 1 },
        // The clock thread alone would take more than a quarter of the period:
        // it is not even measured.
        { "work over a quarter of the period", kPeriodNs / 2, kSoloNs, 0 },
        // Measured alone, the work takes more than a quarter of the period.
        { "block alone over a quarter of the period", kLightWorkNs, kPeriodNs / 2, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GuardDriver driver;
        driver.workNs = c.workNs;

        EXPECT_EQ (driver.stalledBlocks (kStalls), 0);
        EXPECT_EQ (driver.plainBlocks (100, c.soloNs), c.measuringBlocks);
    }
}

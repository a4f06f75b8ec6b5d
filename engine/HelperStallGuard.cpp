#include "engine/HelperStallGuard.h"

#include <algorithm>

void HelperStallGuard::reset (int64_t periodNs) noexcept
{
    restWorkLimitNs = periodNs * kRestWorkPercent / 100;
    helpedBlocks = 0;
    stalledBlocks = 0;
    blocksLeftAlone = 0;
    soloWorkNs = 0;
}

void HelperStallGuard::startBlock() noexcept
{
    blocksLeftAlone = std::max (0, blocksLeftAlone - 1);
}

void HelperStallGuard::noteHelpedBlock (int64_t wallNs, int64_t estimatedWorkNs) noexcept
{
    if (wallNs > soloWorkNs && stalledBlocks < kStallsBeforeRest)
        stalledWallsNs[static_cast<size_t> (stalledBlocks++)] = wallNs;

    if (++helpedBlocks < kStallWindowBlocks && stalledBlocks < kStallsBeforeRest)
        return;

    // The shared work is about what the clock thread alone takes: the block
    // that measures it again is rendered alone only if that has room.
    if (stalledBlocks >= kStallsBeforeRest && estimatedWorkNs <= restWorkLimitNs)
    {
        blocksLeftAlone = 1;
        return;
    }

    helpedBlocks = 0;
    stalledBlocks = 0;
}

void HelperStallGuard::noteSoloBlock (int64_t wallNs) noexcept
{
    soloWorkNs = wallNs;

    if (stalledBlocks < kStallsBeforeRest)
        return;

    // The block that measured the clock thread alone again, after a window
    // that stalled: the stalls count if they still took longer.
    const bool stallsHold = std::all_of (stalledWallsNs.begin(), stalledWallsNs.end(),
                                         [wallNs] (int64_t stalledNs) { return stalledNs > wallNs; });

    if (stallsHold && wallNs <= restWorkLimitNs)
        blocksLeftAlone = kRestBlocks;

    helpedBlocks = 0;
    stalledBlocks = 0;
}

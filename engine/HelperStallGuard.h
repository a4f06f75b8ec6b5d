#pragma once

#include <array>
#include <cstdint>

// Decides when the engine clock thread renders its blocks alone because
// helpers keep stalling them.
//
// A helper whose processor is taken away (by the host of a virtual machine,
// for a few milliseconds at a time) stalls the block while it holds a job,
// and no other thread can take that job over. When kStallsBeforeRest of
// kStallWindowBlocks shared blocks took longer than the latest block that
// the clock thread rendered alone, the next block is rendered alone to
// measure that again (plug-ins may have been added since). If the stalls
// still took longer, and the block alone took at most kRestWorkPercent of
// the period, the next kRestBlocks blocks are rendered on the clock thread
// alone: there, helpers cost the tail more than they save.
//
// Threads: engine clock thread only (reset also while no clock thread
// runs). A few integers: no allocation, no lock.
class HelperStallGuard
{
public:
    static constexpr int kStallWindowBlocks = 1000;
    static constexpr int kStallsBeforeRest = 5;
    static constexpr int kRestBlocks = 4000;
    static constexpr int kRestWorkPercent = 25;

    // Forgets every block: the next blocks may share again. periodNs is the
    // length of one block of the engine's format.
    void reset (int64_t periodNs) noexcept;

    // Before each block: whether it is to be rendered alone.
    bool rendersAlone() const noexcept { return blocksLeftAlone > 0; }

    // At the start of each block, after rendersAlone was asked.
    void startBlock() noexcept;

    // After a block that helpers shared, with its wall time and the recent
    // work of all render threads together.
    void noteHelpedBlock (int64_t wallNs, int64_t estimatedWorkNs) noexcept;

    // After a block that the clock thread rendered alone, with its wall time.
    void noteSoloBlock (int64_t wallNs) noexcept;

private:
    int64_t restWorkLimitNs = 0;
    int helpedBlocks = 0;
    int stalledBlocks = 0;
    int blocksLeftAlone = 0;
    // The latest block rendered alone, and the shared blocks of the current
    // window that took longer.
    int64_t soloWorkNs = 0;
    std::array<int64_t, kStallsBeforeRest> stalledWallsNs {};
};

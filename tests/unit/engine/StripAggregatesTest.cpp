/*
 * Checks two helpers that scan only the first n strips of a container, whether it is a vector of
 * unique pointers or a plain pointer array: one counts the soloed strips, the other returns the
 * largest latency, floored at zero.
 */
#include "engine/StripAggregates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace
{

// Carries only the two members that the helpers read.
struct MockStrip
{
    std::atomic<bool> soloed { false };
    int latencySamples = 0;
};

std::vector<std::unique_ptr<MockStrip>> makeStrips (int n)
{
    std::vector<std::unique_ptr<MockStrip>> strips;

    for (int i = 0; i < n; ++i)
        strips.push_back (std::make_unique<MockStrip>());

    return strips;
}

TEST (StripAggregates, CountSoloedStripsCountsOnlyTheRange)
{
    auto strips = makeStrips (8);
    EXPECT_EQ (countSoloedStrips (strips, 8), 0);

    strips[1]->soloed = true;
    strips[3]->soloed = true;
    EXPECT_EQ (countSoloedStrips (strips, 5), 2);
    // Only index 1 lies among the first two strips; index 3 is past the range.
    EXPECT_EQ (countSoloedStrips (strips, 2), 1);
    EXPECT_EQ (countSoloedStrips (strips, 0), 0);

    for (auto& strip : strips)
        strip->soloed = true;

    EXPECT_EQ (countSoloedStrips (strips, 3), 3);
    EXPECT_EQ (countSoloedStrips (strips, 8), 8);
}

TEST (StripAggregates, CountSoloedStripsTakesPlainPointers)
{
    MockStrip a, b;
    b.soloed = true;
    MockStrip* strips[] = { &a, &b };
    EXPECT_EQ (countSoloedStrips (strips, 2), 1);
}

TEST (StripAggregates, MaxLatencyIsNeverNegative)
{
    auto strips = makeStrips (4);
    // All latencies start at 0, and an empty range also gives 0.
    EXPECT_EQ (maxLatencySamples (strips, 4), 0);
    EXPECT_EQ (maxLatencySamples (strips, 0), 0);

    const int latencies[] = { 10, 100, 50, 30 };

    for (size_t i = 0; i < 4; ++i)
        strips[i]->latencySamples = latencies[i];

    EXPECT_EQ (maxLatencySamples (strips, 4), 100);
    EXPECT_EQ (maxLatencySamples (strips, 1), 10);

    for (auto& strip : strips)
        strip->latencySamples = -5;

    // Every latency is -5, yet the result is 0, so the maximum never drops below zero.
    EXPECT_EQ (maxLatencySamples (strips, 4), 0);
}

} // namespace

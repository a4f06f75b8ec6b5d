/*
 * Tests the meter accumulator that a render thread feeds with stereo blocks. It keeps, per
 * channel, the peak of absolute values, a sum of squares and a clip flag that latches once a peak
 * reaches 1.0, plus a shared sample count and a dirty flag. Readers take and reset values by
 * exchanging them with zero. The last test runs a producer thread against such takes and checks
 * that no sample is lost between them.
 */
#include "net/MeterAccumulator.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace
{

TEST (MeterAccumulator, AccumulatesPeaksSumsAndCounts)
{
    ToviNet::MeterAccumulator meter;
    const float left[] = { 0.5f, -0.75f, 0.25f };
    const float right[] = { 0.1f, 0.2f, -0.3f };

    meter.process (left, right, 3);
    meter.process (right, left, 3);

    // Worked: the left block's peak is |-0.75|, its squares sum to 0.25+0.5625+0.0625 = 0.875, and
    // the right block's squares sum to 0.01+0.04+0.09 = 0.14. The second call swaps the channels,
    // so each sum ends at 1.015 and the count at 3+3.
    EXPECT_EQ (meter.peakL.load(), 0.75f);
    EXPECT_EQ (meter.peakR.load(), 0.75f);
    EXPECT_FLOAT_EQ (meter.sumSqL.load(), 0.875f + 0.14f);
    EXPECT_FLOAT_EQ (meter.sumSqR.load(), 0.14f + 0.875f);
    EXPECT_EQ (meter.sampleCount.load(), 6u);
    EXPECT_EQ (meter.clipL.load(), 0);
    EXPECT_EQ (meter.clipR.load(), 0);
    EXPECT_EQ (meter.dirty.load(), 1);
}

TEST (MeterAccumulator, PeakOfExactlyOneClips)
{
    ToviNet::MeterAccumulator meter;
    const float left[] = { 0.0f, -1.0f };
    const float right[] = { 0.0f, 0.999f };

    meter.process (left, right, 2);
    EXPECT_EQ (meter.clipL.load(), 1);
    EXPECT_EQ (meter.clipR.load(), 0);

    const float quiet[] = { 0.0f, 0.0f };
    meter.process (quiet, quiet, 2);
    EXPECT_EQ (meter.clipL.load(), 1) << "only the broadcaster resets a clip";
}

TEST (MeterAccumulator, EmptyBlockOnlyMarksDirty)
{
    ToviNet::MeterAccumulator meter;
    // Null pointers with zero samples are accepted; only the dirty flag changes.
    meter.process (nullptr, nullptr, 0);

    EXPECT_EQ (meter.dirty.load(), 1);
    EXPECT_EQ (meter.peakL.load(), 0.0f);
    EXPECT_EQ (meter.sumSqR.load(), 0.0f);
    EXPECT_EQ (meter.sampleCount.load(), 0u);
}

TEST (MeterAccumulator, NaNNeverReplacesAPeak)
{
    ToviNet::MeterAccumulator meter;
    // Any comparison with NaN is false, so the earlier peak of 0.5 survives.
    meter.peakL = 0.5f;
    const float nan[] = { std::numeric_limits<float>::quiet_NaN() };
    meter.process (nan, nan, 1);
    EXPECT_EQ (meter.peakL.load(), 0.5f);
}

TEST (MeterAccumulator, NothingIsLostToAConcurrentTake)
{
    // One producer adds blocks of ones while a consumer takes and resets
    // the record, as the render thread and the meter timer do.
    ToviNet::MeterAccumulator meter;
    constexpr int kBlocks = 20000, kBlockSize = 16;
    const std::vector<float> ones (kBlockSize, 1.0f);
    std::atomic<bool> producing { true };
    uint64_t takenSamples = 0;
    double takenSum = 0.0;

    std::thread producer ([&]
    {
        for (int i = 0; i < kBlocks; ++i)
            meter.process (ones.data(), ones.data(), kBlockSize);

        producing = false;
    });

    const auto take = [&]
    {
        // exchange reads and resets in one atomic step, so a block added between the read and the
        // reset cannot be dropped.
        takenSamples += meter.sampleCount.exchange (0);
        takenSum += meter.sumSqL.exchange (0.0f);
    };

    while (producing)
        take();

    producer.join();
    take();

    EXPECT_EQ (takenSamples, uint64_t (kBlocks) * kBlockSize);
    // Every sample is 1.0, so the taken sum of squares must equal the taken sample count, 320'000.
    EXPECT_EQ (takenSum, double (kBlocks) * kBlockSize);
}

} // namespace

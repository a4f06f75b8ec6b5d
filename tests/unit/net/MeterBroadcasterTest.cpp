// The meter broadcaster's packets from known accumulator values, compared
// with bytes written out by hand.

#include "RawClient.h"
#include "net/ToviMeterBroadcaster.h"

#include <gtest/gtest.h>

namespace tovi::test
{
namespace
{

// Little-endian float bytes of -100 dB, which the packets use for silence, and of 0 dB.
const Bytes kMinus100 { 0x00, 0x00, 0xC8, 0xC2 };
const Bytes kZeroDb { 0x00, 0x00, 0x00, 0x00 };

Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const auto& part : parts)
        bytes.insert (bytes.end(), part.begin(), part.end());
    return bytes;
}

class MeterBroadcasterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keeps the first size bytes of each packet handed out; the second test shows that ticks
        // produce packets only between start() and stop().
        meters.onMeterPacket = [this] (const ToviNet::MeterPacket& packet, unsigned int size)
        {
            const auto* bytes = reinterpret_cast<const uint8_t*> (&packet);
            packets.emplace_back (bytes, bytes + size);
        };
        meters.start();
    }

    void TearDown() override { meters.stop(); }

    ToviNet::ToviMeterBroadcaster meters;
    std::vector<Bytes> packets;
};

TEST_F (MeterBroadcasterTest, OnlyChangedChannelsAreSentInDecibels)
{
    // Two ticks with no dirty channel send nothing, yet they still advance the sequence, so the
    // packet below carries 2.
    meters.timerCallback();
    meters.timerCallback();
    EXPECT_TRUE (packets.empty());

    auto& out3 = meters.outputMeters[2];
    // 0.5 is 20·log10(0.5) = -6.0206 dB and 0.25 is -12.0412 dB, as checked below.
    out3.peakL = 0.5f;           // no samples counted: peak only
    out3.peakR = 0.25f;
    out3.dirty = 1;

    auto& in7 = meters.inputMeters[6];
    in7.peakL = 1.0f;
    in7.sumSqL = 100.0f;
    // A sum of squares of 100 over 100 samples gives a mean square of 1, an RMS of 1.0 and so 0
    // dB, the same as the peak of 1.0.
    in7.sampleCount = 100;
    in7.clipL = 1;
    in7.dirty = 1;

    meters.timerCallback();
    ASSERT_EQ (packets.size(), 1u);
    const auto& packet = packets[0];
    // A 24-byte header and one 42-byte entry for each of the two dirty channels.
    ASSERT_EQ (packet.size(), 24u + 2 * 42u);

    // magic, version 2, two entries, the third tick (sequence 2)
    EXPECT_EQ (Bytes (packet.begin(), packet.begin() + 16),
               (Bytes { 0x49, 0x56, 0x4F, 0x54,  2, 0, 0, 0,  2, 0, 0, 0,  2, 0, 0, 0 }));
    // Bytes 16 to 23, read as one 64-bit value, must be nonzero.
    EXPECT_GT (getU32 (packet, 16) | static_cast<uint64_t> (getU32 (packet, 20)) << 32, 0u);

    // Channel 3: output peaks only; RMS and the whole input side read as silence.
    EXPECT_EQ (getU32 (packet, 24), 3u);
    EXPECT_NEAR (getF32 (packet, 28), -6.0206f, 1e-3f);
    EXPECT_NEAR (getF32 (packet, 32), -12.0412f, 1e-3f);
    // As the expected runs lay it out, a 42-byte entry is the channel (4 bytes), then output peak
    // left and right and RMS left and right (16), two clip bytes, the same 18 bytes for the input,
    // and two final bytes.
    EXPECT_EQ (Bytes (packet.begin() + 36, packet.begin() + 66),
               concat ({ kMinus100, kMinus100, { 0, 0 }, kMinus100, kMinus100, kMinus100, kMinus100, { 0, 0, 1, 0 } }));

    // Channel 7: input only, full scale with a clip on the left.
    EXPECT_EQ (Bytes (packet.begin() + 66, packet.end()),
               concat ({ { 7, 0, 0, 0 },
                         kMinus100, kMinus100, kMinus100, kMinus100, { 0, 0 },
                         kZeroDb, kMinus100, kZeroDb, kMinus100, { 1, 0 },
                         { 1, 0 } }));

    // The values were taken: the next tick has nothing to send.
    EXPECT_EQ (in7.peakL.load(), 0.0f);
    // The tick reset the peak, the count and the dirty flag, so the fourth tick sends no packet.
    EXPECT_EQ (in7.sampleCount.load(), 0u);
    EXPECT_EQ (in7.dirty.load(), 0);
    meters.timerCallback();
    EXPECT_EQ (packets.size(), 1u);
}

TEST_F (MeterBroadcasterTest, TheSequenceCountsEveryStartedTick)
{
    for (int tick = 0; tick < 3; ++tick)
        meters.timerCallback();

    // A tick after stop() sends nothing even with a dirty channel, and it is not counted: three
    // ticks before stop give sequence 3 to the first tick after start.
    meters.stop();
    meters.outputMeters[0].dirty = 1;
    meters.timerCallback();
    EXPECT_TRUE (packets.empty());

    meters.start();
    meters.timerCallback();
    ASSERT_EQ (packets.size(), 1u);
    // Offset 12 holds the sequence, 8 the entry count and 24 the first entry's channel; output
    // meter index 0 is channel 1.
    EXPECT_EQ (getU32 (packets[0], 12), 3u);
    EXPECT_EQ (getU32 (packets[0], 8), 1u);
    EXPECT_EQ (getU32 (packets[0], 24), 1u);
}

TEST_F (MeterBroadcasterTest, AllChannelsChangedMakeOneFullPacket)
{
    for (auto& meter : meters.inputMeters)
        meter.dirty = 1;

    meters.timerCallback();
    ASSERT_EQ (packets.size(), 1u);
    // 24 + 64 × 42 = 2712 bytes, with the entries in channel order at 24 + 42 × (channel - 1).
    ASSERT_EQ (packets[0].size(), 2712u);
    EXPECT_EQ (getU32 (packets[0], 8), 64u);

    for (uint32_t channel = 1; channel <= 64; ++channel)
        EXPECT_EQ (getU32 (packets[0], 24 + 42 * (channel - 1)), channel);
}

} // namespace
} // namespace tovi::test

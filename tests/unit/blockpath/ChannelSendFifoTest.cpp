/*
 * Checks the per-channel send FIFO through AudioStreamSenderTimer::takeNextPacket: 1024-frame
 * packets whatever the block size, interleaved samples in order with a running sequence number,
 * the capacity limit and the header bytes. Every sample is its frame number, positive on the left
 * and negated on the right, so any packet shows exactly which frames it carries.
 */
#include "engine/AudioStreamSenderTimer.h"
#include "engine/ChannelSendFifo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using Packet = AudioStreamSenderTimer::AudioDataPacket;

// Appends numBlocks blocks of blockSize frames; frame f of the whole run
// carries f on the left and -f on the right.
void appendBlocks (ChannelSendFifo& fifo, int numBlocks, int blockSize, int& frame)
{
    // frame is passed by reference, so numbering continues across calls and across blocks.
    std::vector<float> left (static_cast<size_t> (blockSize)), right (static_cast<size_t> (blockSize));

    for (int b = 0; b < numBlocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i, ++frame)
        {
            left[static_cast<size_t> (i)] = static_cast<float> (frame);
            right[static_cast<size_t> (i)] = -static_cast<float> (frame);
        }

        fifo.append (left.data(), right.data(), blockSize);
    }
}

int packetsTaken (ChannelSendFifo& fifo, std::vector<Packet>* out = nullptr)
{
    int n = 0;
    // A single packet object is reused and kept on the heap because it is 8232 bytes; copies are
    // pushed only when the caller asks for them.
    auto packet = std::make_unique<Packet>();

    // Drains every complete chunk on channel 1 at 48 kHz, and stops once too few frames remain for
    // another packet.
    while (AudioStreamSenderTimer::takeNextPacket (fifo, 1, 48000.0, *packet))
    {
        ++n;
        if (out != nullptr)
            out->push_back (*packet);
    }

    return n;
}

} // namespace

TEST (ChannelSendFifo, ChunksOf1024FramesIndependentOfTheBlockSize)
{
    struct Case
    {
        int blockSize, blocksBeforeChunk, framesLeft;
    };

    // With 1000-frame blocks, two blocks give 2000 frames, and one packet of 1024 leaves 976. With
    // 128 or 1 frames per block, eight or 1024 blocks make exactly one packet.
    for (const auto c : { Case { 128, 8, 0 }, Case { 1000, 2, 976 }, Case { 1, 1024, 0 } })
    {
        SCOPED_TRACE (c.blockSize);
        auto fifo = std::make_unique<ChannelSendFifo>();
        int frame = 0;

        // One block short of a full chunk must yield no packet.
        appendBlocks (*fifo, c.blocksBeforeChunk - 1, c.blockSize, frame);
        EXPECT_EQ (packetsTaken (*fifo), 0);

        appendBlocks (*fifo, 1, c.blockSize, frame);
        EXPECT_EQ (packetsTaken (*fifo), 1);
        EXPECT_EQ (fifo->readyFrames(), c.framesLeft);
    }
}

TEST (ChannelSendFifo, PacketsCarryInterleavedFramesInOrderWithRunningSequence)
{
    auto fifo = std::make_unique<ChannelSendFifo>();
    int frame = 0;
    appendBlocks (*fifo, 5, 512, frame);    // 2560 frames: two chunks, 512 left

    std::vector<Packet> packets;
    ASSERT_EQ (packetsTaken (*fifo, &packets), 2);
    EXPECT_EQ (packets[0].header.sequence, 0u);
    EXPECT_EQ (packets[1].header.sequence, 1u);

    for (int p = 0; p < 2; ++p)
        for (int f = 0; f < 1024; ++f)
        {
            const auto expected = static_cast<float> (p * 1024 + f);
            ASSERT_EQ (packets[static_cast<size_t> (p)].samples[2 * f], expected);
            ASSERT_EQ (packets[static_cast<size_t> (p)].samples[2 * f + 1], -expected);
        }

    // A new start empties the FIFO; the numbering runs on.
    fifo->reset();
    EXPECT_EQ (fifo->readyFrames(), 0);
    appendBlocks (*fifo, 2, 512, frame);
    packets.clear();
    ASSERT_EQ (packetsTaken (*fifo, &packets), 1);
    EXPECT_EQ (packets[0].header.sequence, 2u);
}

TEST (ChannelSendFifo, AFullFifoKeepsOneFrameFreeAndDropsTheRest)
{
    auto fifo = std::make_unique<ChannelSendFifo>();
    int frame = 0;
    appendBlocks (*fifo, 4, 2048, frame);
    // 4 × 2048 = 8192 frames are appended, but only 8191 are kept: one slot stays free, and frame
    // 8191 is dropped.
    EXPECT_EQ (fifo->readyFrames(), 8191);

    std::vector<Packet> packets;
    EXPECT_EQ (packetsTaken (*fifo, &packets), 7);
    // Seven packets cover frames 0 to 7167, and the 1023 frames left are one short of another
    // chunk.
    EXPECT_EQ (packets.back().samples[2 * 1023], 7167.0f);
    EXPECT_EQ (fifo->readyFrames(), 8191 - 7 * 1024);
}

TEST (ChannelSendFifo, HeaderBytesFollowTheAudioPacketTable)
{
    auto fifo = std::make_unique<ChannelSendFifo>();
    int frame = 0;
    appendBlocks (*fifo, 1, 1024, frame);
    // Four distinct bytes make the field's byte order visible in the header.
    fifo->sequence = 0x01020304;

    auto packet = std::make_unique<Packet>();
    ASSERT_TRUE (AudioStreamSenderTimer::takeNextPacket (*fifo, 3, 44100.5, *packet));
    // 8232 bytes are the 40-byte header plus 1024 stereo float frames, which take 8192 bytes.
    ASSERT_EQ (sizeof (Packet), 8232u);

    const unsigned char expected[40] = {
        0x49, 0x56, 0x4F, 0x54,  // magic
        0x02, 0x00, 0x00, 0x00,  // version 2
        0x04, 0x03, 0x02, 0x01,  // sequence
        0x03, 0x00, 0x00, 0x00,  // channel 3
        0x44, 0xAC, 0x00, 0x00,  // 44100, the rate truncated
        0x00, 0x04, 0x00, 0x00,  // 1024 frames
        0x00, 0x00, 0x00, 0x00,  // reserved
        0x01, 0x00, 0x00, 0x00,  // stereo f32
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // timestamp 0
    };

    // Only the 40 header bytes are compared; the other tests check the samples.
    EXPECT_EQ (std::memcmp (packet.get(), expected, sizeof (expected)), 0);
    // Taking a packet advances the FIFO's sequence by one.
    EXPECT_EQ (fifo->sequence, 0x01020305u);
}

/*
 * Tests the audio receive path of ToviAudioServer for channel 1. TestClient sockets send audio
 * datagrams built from header fields and stereo frames; the server's receive thread appends them
 * to the channel's stream, and the test thread pulls blocks as the engine clock would. A stream
 * learns its peer from the first datagram and drops what came before it. It primes until the
 * jitter depth is buffered and counts underruns, while the server counts received, gap, reorder,
 * late and overrun events. Ramp frames carry n on the left and -n on the right, so each pulled
 * block shows exactly which frames played.
 */
#include "AudioWireTestSupport.h"
#include "net/ToviAudioServer.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tovi::test;
using ToviNet::AudioChannelStream;
using ToviNet::ToviAudioServer;

namespace
{

// The first channel port, the one channel 1 listens on.
constexpr int kChannelOnePort = 47101;

struct Block
{
    std::vector<float> left, right;
};

// Channel 1 open at 48000 Hz and 128-frame blocks (jitter depth 256, reorder
// window 8); the test thread plays the engine clock thread.
struct ChannelOneStream : testing::Test
{
    ToviAudioServer server;
    AudioChannelStream* stream = nullptr;
    TestClient client;

    void SetUp() override
    {
        server.prepare (48000, 128);
        ASSERT_TRUE (server.openChannel (1));
        stream = server.getStream (1);
        ASSERT_NE (stream, nullptr);
    }

    // rxAfter is the running total the server must reach, so the wait ends when this datagram, not
    // an earlier one, has been counted.
    void sendAndWait (TestClient& from, const std::vector<unsigned char>& datagram, uint64_t rxAfter)
    {
        ASSERT_TRUE (from.send (kChannelOnePort, datagram));
        ASSERT_TRUE (waitUntil ([&] { return server.rxCount.load() >= rxAfter; }));
    }

    Block pull (int frames)
    {
        // Filled with 99, so frames the stream did not write stand out from silence and from the
        // ramp.
        Block block { std::vector<float> (static_cast<size_t> (frames), 99.0f), std::vector<float> (static_cast<size_t> (frames), 99.0f) };
        EXPECT_TRUE (stream->pullBlock (block.left.data(), block.right.data(), frames));
        return block;
    }
};

// Checks the first count frames: left must hold first + k and right its negation.
void expectRamp (const Block& block, int first, int count)
{
    ASSERT_GE (block.left.size(), static_cast<size_t> (count));
    for (int k = 0; k < count; ++k)
    {
        ASSERT_EQ (block.left[static_cast<size_t> (k)], static_cast<float> (first + k)) << "frame " << k;
        ASSERT_EQ (block.right[static_cast<size_t> (k)], -static_cast<float> (first + k)) << "frame " << k;
    }
}

// Checks that every frame from the index onward is exactly zero on both sides.
void expectSilence (const Block& block, size_t from = 0)
{
    for (size_t k = from; k < block.left.size(); ++k)
    {
        ASSERT_EQ (block.left[k], 0.0f) << "frame " << k;
        ASSERT_EQ (block.right[k], 0.0f) << "frame " << k;
    }
}

AudioHeaderFields withSequence (uint32_t sequence)
{
    AudioHeaderFields fields;
    fields.sequence = sequence;
    return fields;
}

} // namespace

TEST_F (ChannelOneStream, DatagramsLandInTheRingInOrderAfterPrimingAndTeachThePeer)
{
    char address[64] {};
    uint32_t port = 0;
    // No datagram has arrived yet, so there is no peer to copy.
    EXPECT_FALSE (stream->copyPeer (address, port));

    sendAndWait (client, audioDatagram (withSequence (1), rampFrames (0, 128)), 1);
    ASSERT_TRUE (stream->copyPeer (address, port));
    EXPECT_STREQ (address, "127.0.0.1");
    EXPECT_EQ (port, static_cast<uint32_t> (client.port()));

    // A newly learnt peer starts its timing afresh: what it sent before
    // the first block is dropped.
    expectSilence (pull (128));

    // 128 frames buffered, 256 needed: silence, and nothing is consumed.
    sendAndWait (client, audioDatagram (withSequence (2), rampFrames (128, 128)), 2);
    expectSilence (pull (128));

    sendAndWait (client, audioDatagram (withSequence (3), rampFrames (256, 128)), 3);
    // 256 frames are now buffered: priming ends, and frames 128 to 383 play in two blocks.
    expectRamp (pull (128), 128, 128);
    expectRamp (pull (128), 256, 128);
    EXPECT_EQ (stream->underruns.load(), 0u);

    // Dry: one underrun, silence, and priming again.
    expectSilence (pull (128));
    EXPECT_EQ (stream->underruns.load(), 1u);
    EXPECT_TRUE (stream->priming.load());

    sendAndWait (client, audioDatagram (withSequence (4), rampFrames (384, 128)), 4);
    // Priming needs 256 frames again: 128 buffered gives silence, and 256 lets frames 384 to 511
    // play.
    expectSilence (pull (128));
    sendAndWait (client, audioDatagram (withSequence (5), rampFrames (512, 128)), 5);
    expectRamp (pull (128), 384, 128);

    // Fewer frames than the block once playing: they play, the rest is
    // silence, and no underrun is counted.
    sendAndWait (client, audioDatagram (withSequence (6), rampFrames (640, 100)), 6);
    // 128 frames left over plus 100 new make 228, so frames 512 to 739 play and the last 28 of the
    // 256 are silence.
    const auto partial = pull (256);
    expectRamp (partial, 512, 228);
    expectSilence (partial, 228);
    EXPECT_EQ (stream->underruns.load(), 1u);
    EXPECT_FALSE (stream->priming.load());

    // Sequences 1 to 6 arrived in order, so nothing counts as a gap, a reorder or a late packet.
    EXPECT_EQ (server.rxCount.load(), 6u);
    EXPECT_EQ (server.gapCount.load() + server.reorderCount.load() + server.lateDiscardCount.load(), 0u);
}

TEST_F (ChannelOneStream, ANewSenderPortReplacesThePeerAndRestartsPriming)
{
    sendAndWait (client, audioDatagram ({}, rampFrames (0, 256)), 1);
    // The first datagram is dropped along with the new peer; the second gives the 256 frames
    // needed to play.
    expectSilence (pull (128));
    sendAndWait (client, audioDatagram ({}, rampFrames (256, 256)), 2);
    expectRamp (pull (128), 256, 128);

    TestClient other;
    // A datagram from a different port becomes the new peer.
    sendAndWait (other, audioDatagram ({}, rampFrames (1000, 128)), 3);

    char address[64] {};
    uint32_t port = 0;
    ASSERT_TRUE (stream->copyPeer (address, port));
    EXPECT_EQ (port, static_cast<uint32_t> (other.port()));

    // What was buffered belongs to the old sender: dropped, priming again.
    expectSilence (pull (128));
    // 256 frames from the new peer fill the depth again.
    sendAndWait (other, audioDatagram ({}, rampFrames (2000, 256)), 4);
    expectRamp (pull (128), 2000, 128);
}

TEST_F (ChannelOneStream, AnOverrunRingSkipsTheOverwrittenFrames)
{
    // One frame teaches the stream its peer; the pull then drops it.
    sendAndWait (client, audioDatagram ({}, rampFrames (0, 1)), 1);
    expectSilence (pull (128));

    // 8000 frames in eight datagrams, all within the ring.
    for (int d = 0; d < 8; ++d)
        sendAndWait (client, audioDatagram ({}, rampFrames (d * 1000, 1000)), static_cast<uint64_t> (d + 2));
    EXPECT_EQ (server.capDropCount.load(), 0u);

    // 8000 buffered + 512 = 320 over the ring's 8192 frames.
    sendAndWait (client, audioDatagram ({}, rampFrames (8000, 512)), 10);
    EXPECT_EQ (server.capDropCount.load(), 1u);

    // The oldest 320 frames were overwritten, so playback resumes at frame 320.
    expectRamp (pull (2048), 320, 2048);
}

TEST_F (ChannelOneStream, FramesBeyond1024AreNotTaken)
{
    sendAndWait (client, audioDatagram ({}, rampFrames (0, 1)), 1);
    expectSilence (pull (128));

    // Header promises 2000 frames, the datagram carries 1024.
    AudioHeaderFields promisesMore;
    promisesMore.frameCount = 2000;
    // Only the 1024 frames carried are taken.
    sendAndWait (client, audioDatagram (promisesMore, rampFrames (0, 1024)), 2);

    // A datagram that really carries 2000 frames is cut at 1024.
    sendAndWait (client, audioDatagram ({}, rampFrames (5000, 2000)), 3);

    // Frames 0 to 1023 and then 5000 to 6023; after that the stream is dry.
    const auto block = pull (2048);
    expectRamp (block, 0, 1024);
    Block second { { block.left.begin() + 1024, block.left.end() }, { block.right.begin() + 1024, block.right.end() } };
    expectRamp (second, 5000, 1024);
    expectSilence (pull (128));
}

// Each datagram carries one frame whose value is its sequence number.
struct SequenceCase
{
    std::vector<uint32_t> sequences;
    uint64_t gaps, reorders, late;
};

TEST (AudioStreamSequence, CountsGapsReordersAndLatePacketsButKeepsEveryPacket)
{
    // The first sequence starts the count. By these cases, a jump of 1001 ahead is a gap, 1002
    // ahead is late, 8 behind is a reorder, 9 behind is late, and repeats count as nothing.
    const SequenceCase cases[] = {
        { { 10, 11, 15 }, 1, 0, 0 },
        { { 15, 14 }, 0, 1, 0 },
        { { 14, 3000 }, 0, 0, 1 },
        { { 0, 0, 0, 0 }, 0, 0, 0 },
        { { 5, 1006 }, 1, 0, 0 },
        { { 5, 1007 }, 0, 0, 1 },
        { { 20, 13 }, 0, 1, 0 },   // 8 behind: inside the window of 8
        { { 20, 12 }, 0, 0, 1 },   // 9 behind: outside it
        { { 1, 2, 3, 5, 4, 6 }, 2, 1, 0 },   // after the reorder, 6 follows 4: a gap
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c.sequences));
        ToviAudioServer server;
        server.prepare (48000, 128);
        ASSERT_TRUE (server.openChannel (1));
        auto* stream = server.getStream (1);
        // The window of 8 packets that follows from the 48000/128 setup.
        ASSERT_EQ (stream->reorderWindowPackets.load(), 8u);

        TestClient client;
        // A depth of 1, so one frame ends priming and every packet sent can be pulled at once.
        stream->jitterDepthFrames = 1;
        // 16 frames, more than any case sends, so the frame after the last packet is silence.
        std::vector<float> left (16, 99.0f), right (16, 99.0f);

        for (size_t k = 0; k < c.sequences.size(); ++k)
        {
            const auto sequence = c.sequences[k];
            AudioHeaderFields fields;
            fields.sequence = sequence;
            ASSERT_TRUE (client.send (kChannelOnePort, audioDatagram (fields, { float (sequence), -float (sequence) })));

            if (k == 0)
            {
                // The peer's first block is dropped with the new peer.
                ASSERT_TRUE (waitUntil ([&] { return server.rxCount.load() == 1; }));
                ASSERT_TRUE (stream->pullBlock (left.data(), right.data(), 16));
            }
        }
        ASSERT_TRUE (waitUntil ([&] { return server.rxCount.load() == c.sequences.size(); }));

        EXPECT_EQ (server.gapCount.load(), c.gaps);
        EXPECT_EQ (server.reorderCount.load(), c.reorders);
        EXPECT_EQ (server.lateDiscardCount.load(), c.late);

        // Late and reordered packets are appended like the others.
        ASSERT_TRUE (stream->pullBlock (left.data(), right.data(), 16));
        // The first sequence was dropped with the new peer, so frame k - 1 holds sequence k.
        for (size_t k = 1; k < c.sequences.size(); ++k)
            EXPECT_EQ (left[k - 1], float (c.sequences[k]));
        EXPECT_EQ (left[c.sequences.size() - 1], 0.0f);
    }
}

struct MalformedCase
{
    const char* name;
    std::vector<unsigned char> datagram;
};

// Each case differs from a valid four-frame datagram in one way; the cut lengths assume a 40-byte
// header and 8 bytes per stereo frame.
std::vector<MalformedCase> malformedDatagrams()
{
    // Sequence 100 and sample value 99 throughout: if any of these were
    // taken, the statistics, the peer or the ring would show it.
    const auto frames = rampFrames (99, 4);
    auto valid = [] { AudioHeaderFields f; f.sequence = 100; return f; };

    // Truncates a valid datagram to the given byte count.
    auto cut = [&] (size_t bytes) { auto d = audioDatagram (valid(), frames); d.resize (bytes); return d; };
    // Applies one change to valid header fields, then builds the datagram with the given samples.
    auto with = [&] (auto change, std::vector<float> samples) { auto f = valid(); change (f); return audioDatagram (f, samples); };

    return {
        { "empty", {} },
        { "39 bytes", cut (39) },
        { "header only, promising 4 frames", cut (40) },
        { "half a frame short", cut (40 + 3 * 8 + 4) },
        { "bad magic", with ([] (auto& f) { f.magic = 0x49564F54; }, frames) },
        { "version 3", with ([] (auto& f) { f.version = 3; }, frames) },
        { "version 1", with ([] (auto& f) { f.version = 1; }, frames) },
        { "reserved 1", with ([] (auto& f) { f.reserved = 1; }, frames) },
        { "sample format 0", with ([] (auto& f) { f.sampleFormat = 0; }, frames) },
        { "sample format 2", with ([] (auto& f) { f.sampleFormat = 2; }, frames) },
        { "frameCount 5 for 4 frames", with ([] (auto& f) { f.frameCount = 5; }, frames) },
        { "frameCount 1024 for 1023 frames", with ([] (auto& f) { f.frameCount = 1024; }, rampFrames (99, 1023)) },
        { "frameCount 2000 for 1000 frames", with ([] (auto& f) { f.frameCount = 2000; }, rampFrames (99, 1000)) },
        { "frameCount 0xFFFFFFFF for 4 frames", with ([] (auto& f) { f.frameCount = 0xFFFFFFFFu; }, frames) },
    };
}

TEST (AudioStreamMalformed, NoMalformedDatagramChangesThePeerTheCountersOrTheRing)
{
    for (const auto& c : malformedDatagrams())
    {
        SCOPED_TRACE (c.name);
        ToviAudioServer server;
        server.prepare (48000, 128);
        ASSERT_TRUE (server.openChannel (1));
        auto* stream = server.getStream (1);
        // A depth of 1, so each one-frame datagram plays at once.
        stream->jitterDepthFrames = 1;

        TestClient peer, stranger;
        std::vector<float> left (4), right (4);

        // Establishes the peer; its frame is dropped by the first pull.
        ASSERT_TRUE (peer.send (kChannelOnePort, audioDatagram (withSequence (5), { 1.0f, -1.0f })));
        ASSERT_TRUE (waitUntil ([&] { return server.rxCount.load() >= 1; }));
        ASSERT_TRUE (stream->pullBlock (left.data(), right.data(), 4));

        // The malformed datagram, then a good one from the peer to know
        // that the receive thread has dealt with it.
        ASSERT_TRUE (stranger.send (kChannelOnePort, c.datagram));
        ASSERT_TRUE (peer.send (kChannelOnePort, audioDatagram (withSequence (6), { 2.0f, -2.0f })));
        ASSERT_TRUE (waitUntil ([&] { return server.rxCount.load() >= 2; }));

        // Exactly 2, so the malformed datagram was not counted as received.
        EXPECT_EQ (server.rxCount.load(), 2u);
        EXPECT_EQ (server.gapCount.load(), 0u);
        EXPECT_EQ (server.reorderCount.load(), 0u);
        EXPECT_EQ (server.lateDiscardCount.load(), 0u);
        EXPECT_EQ (server.capDropCount.load(), 0u);

        char address[64] {};
        uint32_t port = 0;
        ASSERT_TRUE (stream->copyPeer (address, port));
        EXPECT_EQ (port, static_cast<uint32_t> (peer.port()));

        // Had the peer changed, the ring would have been dropped: silence.
        ASSERT_TRUE (stream->pullBlock (left.data(), right.data(), 4));
        EXPECT_EQ (left[0], 2.0f);
        EXPECT_EQ (right[0], -2.0f);
        // Only the peer's single frame was buffered, so frame 1 is silence.
        EXPECT_EQ (left[1], 0.0f);
        EXPECT_TRUE (stream->isStarted());
    }
}

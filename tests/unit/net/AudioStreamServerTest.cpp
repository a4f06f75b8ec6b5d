/*
 * Exercises ToviAudioServer's per-channel UDP streams over loopback. A test client sends datagrams
 * built byte by byte, and the tests check the server's counters, its stream accessors and its
 * replies against a hand-written header. Channel n listens on kBasePort + n, so channel 3 is on
 * 47103 and channel 64 on 47164. The tests cover return packets, opening and stopping all 64
 * channels twice, a port held by another socket and the retry that later binds it, and how prepare
 * sets each stream's jitter depth and reorder window.
 */
#include "AudioWireTestSupport.h"
#include "net/ToviAudioServer.h"

#include <gtest/gtest.h>

using namespace tovi::test;
using ToviNet::AudioChannelStream;
using ToviNet::ToviAudioServer;

namespace
{

// Channel n is reached at kBasePort + n, which gives the logged "ch64 port 47164".
constexpr int kBasePort = 47100;

bool streamThreadsGone()
{
    // The prefixes without "_Ch" match every stream thread whatever its channel suffix. Both
    // counts must reach zero within the default wait.
    return waitUntil ([] { return countThreadsNamed ("ToviAudioRx") == 0 && countThreadsNamed ("ToviAudioTx") == 0; });
}

// Builds the 40 bytes a reply must start with: 12 fixed bytes, then channel, rate and frames as 4
// bytes each, then 8 bytes of reserved and format, then the 8-byte timestamp. That gives 12 + 4 +
// 4 + 4 + 8 + 8 = 40.
std::vector<unsigned char> expectedReplyHeader (uint32_t channel, uint32_t frames)
{
    // magic, version 2, sequence 0, channel, 48000 Hz, frames, reserved 0,
    // format 1, timestamp 0: written out from the wire table.
    std::vector<unsigned char> bytes = { 0x49, 0x56, 0x4F, 0x54,  0x02, 0x00, 0x00, 0x00,  0x00, 0x00, 0x00, 0x00 };
    // Channel and frame count change from case to case, so they go through appendLe32 rather than
    // being written as fixed bytes.
    appendLe32 (bytes, channel);
    bytes.insert (bytes.end(), { 0x80, 0xBB, 0x00, 0x00 });
    appendLe32 (bytes, frames);
    bytes.insert (bytes.end(), { 0x00, 0x00, 0x00, 0x00,  0x01, 0x00, 0x00, 0x00 });
    bytes.insert (bytes.end(), 8, 0x00);
    return bytes;
}

} // namespace

TEST (AudioStreamReturn, AQueuedPacketReachesThePeerWithTheReplyLayout)
{
    ToviAudioServer server;
    server.prepare (48000, 128);
    ASSERT_TRUE (server.openChannel (3));
    auto* stream = server.getStream (3);

    // 2048 frames per side keeps the 2048-frame case in bounds. Every sample has its own value, so
    // a swapped, shifted or dropped frame fails the compare.
    std::vector<float> left (2048), right (2048);
    for (size_t k = 0; k < left.size(); ++k)
    {
        left[k] = 0.25f + float (k);
        right[k] = -0.5f - float (k);
    }

    // No datagram has arrived yet, so the stream has no peer to send to and reports noPeer.
    EXPECT_EQ (stream->queueReturnPacket (left.data(), right.data(), 128), AudioChannelStream::ReturnPacket::noPeer);

    TestClient client;
    AudioHeaderFields fields;
    fields.channel = 3;
    fields.sequence = 77;
    fields.timestampUs = 123456789;
    // The datagram to 47103 teaches stream 3 its peer, which is the client's address and port.
    // Waiting on rxCount makes sure it was taken before any reply is queued.
    ASSERT_TRUE (client.send (kBasePort + 3, audioDatagram (fields, rampFrames (0, 16))));
    ASSERT_TRUE (waitUntil ([&] { return server.rxCount.load() == 1; }));

    struct Case { int blockFrames; uint32_t sentFrames; };
    // A 128-frame block sends all 128 frames. A 2048-frame block goes out as one reply of 1024
    // frames. A single frame sends one.
    for (const auto c : { Case { 128, 128 }, Case { 2048, 1024 }, Case { 1, 1 } })
    {
        SCOPED_TRACE (c.blockFrames);
        ASSERT_EQ (stream->queueReturnPacket (left.data(), right.data(), c.blockFrames), AudioChannelStream::ReturnPacket::queued);

        // Each queued packet arrives as one datagram, within kWaitMs.
        const auto reply = client.receive();
        ASSERT_TRUE (reply.has_value());
        // The size is the 40-byte header plus two 4-byte floats per frame. 128 frames give 40 +
        // 1024 = 1064 bytes, and 1024 frames give 8232.
        ASSERT_EQ (reply->size(), 40 + 8 * size_t (c.sentFrames));

        const auto header = expectedReplyHeader (3, c.sentFrames);
        // The reply header is fixed apart from channel and frames: it does not echo the sequence
        // 77 or the timestamp 123456789 the client sent.
        EXPECT_TRUE (std::equal (header.begin(), header.end(), reply->begin()));

        for (size_t k = 0; k < c.sentFrames; ++k)
        {
            // Frames are interleaved left then right after the header, so frame k's left sample is
            // at 40 + 8k and its right at 44 + 8k. Exact equality holds because the float bits are
            // carried unchanged.
            ASSERT_EQ (readLeFloat (reply->data() + 40 + 8 * k), left[k]) << k;
            ASSERT_EQ (readLeFloat (reply->data() + 44 + 8 * k), right[k]) << k;
        }
    }

    // None of the three sends was dropped.
    EXPECT_EQ (server.sendDropCount.load(), 0u);

    server.stop();
    // The same stream pointer stays usable after stop. Queueing then reports notStarted, and
    // pullBlock yields no block.
    EXPECT_EQ (stream->queueReturnPacket (left.data(), right.data(), 128), AudioChannelStream::ReturnPacket::notStarted);
    EXPECT_FALSE (stream->pullBlock (left.data(), right.data(), 128));
}

TEST (AudioStreamLifecycle, OpenAndStopTwiceJoinsEveryThreadAndFreesThePorts)
{
    ToviAudioServer server;
    server.prepare (48000, 128);

    // Two rounds show that after a stop and another prepare, all 64 channels can be opened again.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);

        for (int channel = 1; channel <= 64; ++channel)
            ASSERT_TRUE (server.openChannel (channel));

        EXPECT_TRUE (server.isRunning());
        EXPECT_EQ (server.getActiveChannelCount(), 64);
        // Each open channel has one receive and one send thread.
        EXPECT_EQ (countThreadsNamed ("ToviAudioRx_Ch"), 64);
        EXPECT_EQ (countThreadsNamed ("ToviAudioTx_Ch"), 64);
        // Channel 64's running stream holds its port, so a plain bind on it fails.
        EXPECT_FALSE (canBindUdpPort (kBasePort + 64));

        // A reopened stream learns its peer afresh.
        TestClient client;
        // The baseline makes the wait count only this round's datagram.
        const auto before = server.rxCount.load();
        ASSERT_TRUE (client.send (kBasePort + 64, audioDatagram ({}, rampFrames (0, 4))));
        ASSERT_TRUE (waitUntil ([&] { return server.rxCount.load() == before + 1; }));
        char address[64] {};
        uint32_t port = 0;
        // In round 1 the port must be the new client's, so the peer from round 0 did not carry
        // over.
        ASSERT_TRUE (server.getStream (64)->copyPeer (address, port));
        EXPECT_EQ (port, static_cast<uint32_t> (client.port()));

        server.stop();

        EXPECT_FALSE (server.isRunning());
        EXPECT_EQ (server.getActiveChannelCount(), 0);
        // A stop forgets the peer, so copyPeer fails even though the stream object remains.
        EXPECT_FALSE (server.getStream (64)->copyPeer (address, port));
        EXPECT_TRUE (streamThreadsGone());

        // Every port from 47101 to 47164 must be free again after the stop.
        for (int channel = 1; channel <= 64; ++channel)
            EXPECT_TRUE (canBindUdpPort (kBasePort + channel)) << channel;

        server.prepare (48000, 128);
    }
}

// A taken port leaves its channel waiting, not serving, while the others
// run; the stream binds the port again every kBindRetryMs, so once the port
// is free the channel serves without another open. A stop ends the wait.
TEST (AudioStreamLifecycle, ATakenPortLeavesItsChannelWaitingUntilARetryBindsIt)
{
    // The log is installed before the server exists, so the server's bind-failure lines are
    // captured.
    const CapturedLog log;
    ToviAudioServer server;
    server.prepare (48000, 128);

    // The held port sits in a unique_ptr so the test can release it partway through with reset.
    auto taken = std::make_unique<HeldPort> (kBasePort + 64);
    ASSERT_TRUE (taken->held());

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);

        for (int channel = 1; channel <= 64; ++channel)
            EXPECT_EQ (server.openChannel (channel), channel != 64) << channel;

        EXPECT_EQ (server.getActiveChannelCount(), 63);
        ASSERT_NE (server.getStream (64), nullptr);
        // A stream exists for the failed channel, but it is waiting rather than started. A second
        // openChannel still returns false.
        EXPECT_FALSE (server.getStream (64)->isStarted());
        EXPECT_TRUE (server.getStream (64)->isWaitingForPort());
        EXPECT_FALSE (server.openChannel (64));
        // 64 receive threads with only 63 active channels: the waiting channel keeps a receive
        // thread of its own.
        EXPECT_EQ (countThreadsNamed ("ToviAudioRx_Ch"), 64);

        TestClient client;
        const auto before = server.rxCount.load();
        // Channel 63 serves normally while channel 64 waits.
        ASSERT_TRUE (client.send (kBasePort + 63, audioDatagram ({}, rampFrames (0, 4))));
        ASSERT_TRUE (waitUntil ([&] { return server.rxCount.load() == before + 1; }));

        // Only round 0 stops. Round 1 leaves the server running, so its retry can bind the port
        // after release.
        if (round == 0)
            server.stop();
    }

    // The log holds exactly four lines: one bind failure and one retry notice per round.
    EXPECT_EQ (log.lines(), juce::StringArray ({ "ERROR: ToviAudioServer failed to bind ch64 port 47164",
                                                 "[SRV] [stream] ch64: port 47164 is taken; binding it again every 500 ms",
                                                 "ERROR: ToviAudioServer failed to bind ch64 port 47164",
                                                 "[SRV] [stream] ch64: port 47164 is taken; binding it again every 500 ms" }));

    // Closing the held socket frees port 47164. A later retry then binds it with no further
    // openChannel.
    taken.reset();
    ASSERT_TRUE (waitUntil ([&] { return server.getStream (64)->isStarted(); }));
    EXPECT_EQ (server.getActiveChannelCount(), 64);
    EXPECT_TRUE (log.contains ("[SRV] [stream] ch64: port 47164 bound on a retry"));

    TestClient client;
    ASSERT_TRUE (client.send (kBasePort + 64, audioDatagram ({}, rampFrames (0, 4))));
    char address[64] {};
    uint32_t port = 0;
    // The peer can only be learned once the retry has bound the port and the datagram has arrived.
    EXPECT_TRUE (waitUntil ([&] { return server.getStream (64)->copyPeer (address, port); }));

    server.stop();
    EXPECT_TRUE (streamThreadsGone());
}

// A stream stopped while it waits for its port neither binds it later nor
// counts as started.
TEST (AudioStreamLifecycle, AStopEndsTheWaitForATakenPort)
{
    const CapturedLog log;
    ToviAudioServer server;
    server.prepare (48000, 128);

    {
        // The held port lives in this block, so it is still taken when stop runs.
        const HeldPort taken (kBasePort + 5);
        ASSERT_TRUE (taken.held());
        EXPECT_FALSE (server.openChannel (5));
        EXPECT_TRUE (server.getStream (5)->isWaitingForPort());

        server.stop();
        // A stop clears the waiting state.
        EXPECT_FALSE (server.getStream (5)->isWaitingForPort());
        EXPECT_TRUE (streamThreadsGone());
    }

    // The port is free once the block ends, yet the stopped stream never binds it and logs no
    // retry.
    EXPECT_TRUE (canBindUdpPort (kBasePort + 5));
    EXPECT_FALSE (server.getStream (5)->isStarted());
    EXPECT_FALSE (log.contains ("bound on a retry"));
}

TEST (AudioStreamLifecycle, ABindFailureWithoutLoggerGoesToStandardError)
{
    // The port is held before the server exists. No CapturedLog is created, so the failure text
    // goes to standard error.
    const HeldPort taken (kBasePort + 5);
    ASSERT_TRUE (taken.held());

    ToviAudioServer server;
    testing::internal::CaptureStderr();
    // No prepare call comes first, yet openChannel still tries the bind and reports the failure.
    EXPECT_FALSE (server.openChannel (5));
    // Both lines reach standard error, each ending in a newline, with the same text the logger
    // receives.
    EXPECT_EQ (testing::internal::GetCapturedStderr(),
               "ERROR: ToviAudioServer failed to bind ch5 port 47105\n"
               "[SRV] [stream] ch5: port 47105 is taken; binding it again every 500 ms\n");
}

TEST (AudioStreamPrepare, BlockSizeSetsJitterDepthAndReorderWindow)
{
    struct Case { int blockSize; uint32_t depth, window; };
    // Depth is 256 for any block of 128 or less (0 included), 1024 for 512 and 2048 for 1024. The
    // window is 8 from 64 up, 16 for 16 and 256 for 0.
    const Case cases[] = { { 64, 256, 8 }, { 128, 256, 8 }, { 512, 1024, 8 }, { 1024, 2048, 8 }, { 0, 256, 256 }, { 16, 256, 16 } };

    ToviAudioServer server;
    server.prepare (48000, 128);
    ASSERT_TRUE (server.openChannel (1));
    auto* stream = server.getStream (1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.blockSize);
        // Priming is cleared first, so the check below shows that prepare itself sets it again.
        stream->priming = false;
        server.prepare (44100, c.blockSize);
        EXPECT_EQ (stream->jitterDepthFrames.load(), c.depth);
        EXPECT_EQ (stream->reorderWindowPackets.load(), c.window);
        EXPECT_TRUE (stream->priming.load());
        // A prepare on an open stream changes its depth, window and priming but leaves its
        // blockSize at the 128 it was opened with.
        EXPECT_EQ (stream->blockSize, 128);
    }

    // A stream created later takes the format of the last prepare.
    server.prepare (44100, 512);
    ASSERT_TRUE (server.openChannel (2));
    EXPECT_EQ (server.getStream (2)->blockSize, 512);
    // Stream 2 takes 44100 Hz and 512 frames from the last prepare, while stream 1 keeps the 48000
    // it was opened with.
    EXPECT_EQ (server.getStream (2)->sampleRate, 44100u);
    EXPECT_EQ (server.getStream (2)->jitterDepthFrames.load(), 1024u);
    EXPECT_EQ (server.getStream (1)->sampleRate, 48000u);

    // Only channels 1 to 64 exist. 0 and 65 give null, channel 3 is null because it was never
    // opened, and opening 65 fails.
    EXPECT_EQ (server.getStream (0), nullptr);
    EXPECT_EQ (server.getStream (3), nullptr);
    EXPECT_EQ (server.getStream (65), nullptr);
    EXPECT_FALSE (server.openChannel (65));
}

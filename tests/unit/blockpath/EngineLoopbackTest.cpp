// End to end over loopback: datagrams built byte by byte from the wire layout
// go into the channel ports, the real clock thread runs the gain fixture,
// and the replies are read back from the wire.

#include "EngineHarness.h"

#include "engine/ParallelStripRenderer.h"
#include "tests/unit/net/AudioWireTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using tovi::test::EngineHarness;

namespace
{

constexpr int kBlock = 128;
constexpr double kRate = 48000.0;
constexpr int kBurstBlocks = 16;
// Bounds on waits for something that must happen; a busy machine may take
// long, an idle one never does.
constexpr int kReplyWaitMs = 10000;
constexpr int kBurstWaitMs = 500;
// How long a test listens for what must not arrive, or for more of what has.
constexpr int kListenMs = 300;
constexpr int kSettleMs = 60;

struct Reply
{
    std::vector<unsigned char> bytes;

    int frames() const { return static_cast<int> ((bytes.size() - 40) / 8); }
    float left (int f) const { return tovi::test::readLeFloat (bytes.data() + 40 + 8 * static_cast<size_t> (f)); }
    float right (int f) const { return tovi::test::readLeFloat (bytes.data() + 44 + 8 * static_cast<size_t> (f)); }
};

int framesCarrying (const Reply& reply, float left, float right)
{
    int matching = 0;

    for (int f = 0; f < reply.frames(); ++f)
        if (reply.left (f) == left && reply.right (f) == right)
            ++matching;

    return matching;
}

// A client of one channel: its own socket on 127.0.0.1, so that the
// engine learns it as the channel's reply address.
class ChannelClient
{
public:
    explicit ChannelClient (int channelNumber) : channel (channelNumber) {}

    void send (int count, float left, float right)
    {
        std::vector<float> interleaved;
        for (int f = 0; f < kBlock; ++f)
        {
            interleaved.push_back (left);
            interleaved.push_back (right);
        }

        for (int i = 0; i < count; ++i)
        {
            tovi::test::AudioHeaderFields fields;
            fields.sequence = sequence++;
            fields.channel = static_cast<uint32_t> (channel);
            ASSERT_TRUE (client.send (47100 + channel, tovi::test::audioDatagram (fields, interleaved)));
        }
    }

    int blocksSent() const { return static_cast<int> (sequence - 1); }

    // Every reply that arrives within listenMs.
    std::vector<Reply> receiveFor (int listenMs)
    {
        std::vector<Reply> replies;
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (listenMs);

        for (auto now = juce::Time::getMillisecondCounter(); now < deadline; now = juce::Time::getMillisecondCounter())
            if (auto datagram = client.receive (static_cast<int> (deadline - now)))
                replies.push_back ({ std::move (*datagram) });

        return replies;
    }

    // The first reply (within the bounded wait), then every reply that
    // arrives within listenMs after it.
    std::vector<Reply> receiveSomeThenFor (int listenMs)
    {
        std::vector<Reply> replies;

        if (auto first = client.receive (kReplyWaitMs))
        {
            replies.push_back ({ std::move (*first) });

            for (auto& more : receiveFor (listenMs))
                replies.push_back (std::move (more));
        }

        return replies;
    }

    // Replies until at least minFrames frames carried the expected pair (or
    // the bounded wait runs out), calling sendBurst for each round. The
    // engine drops a return packet when its stream's send thread is
    // behind by four (its queue never blocks the clock), which happens on a
    // busy machine: another burst then plays again, so the frames that come
    // back still prove what each one must hold.
    std::vector<Reply> receiveAudio (int minFrames, float left, float right, const std::function<void()>& sendBurst)
    {
        std::vector<Reply> replies;
        int matching = 0;
        const auto deadline = juce::Time::getMillisecondCounter() + kReplyWaitMs;

        while (matching < minFrames && juce::Time::getMillisecondCounter() < deadline)
        {
            sendBurst();
            const auto roundEnd = juce::Time::getMillisecondCounter() + kBurstWaitMs;

            while (matching < minFrames && juce::Time::getMillisecondCounter() < roundEnd)
            {
                auto datagram = client.receive (50);
                if (! datagram)
                    continue;

                replies.push_back ({ std::move (*datagram) });
                matching += framesCarrying (replies.back(), left, right);
            }
        }

        return replies;
    }

    const int channel;

private:
    tovi::test::TestClient client;
    uint32_t sequence = 1;
};

// Every frame is either silence or exactly the expected pair; returns how
// many carried the pair.
int expectSilenceOrExactly (const std::vector<Reply>& replies, float left, float right)
{
    int matching = 0;

    for (const auto& reply : replies)
        for (int f = 0; f < reply.frames(); ++f)
        {
            const bool silent = reply.left (f) == 0.0f && reply.right (f) == 0.0f;
            const bool exact = reply.left (f) == left && reply.right (f) == right;
            EXPECT_TRUE (silent || exact) << reply.left (f) << ", " << reply.right (f);
            matching += exact ? 1 : 0;
        }

    return matching;
}

class EngineLoopback : public testing::Test
{
protected:
    void SetUp() override
    {
        harness.prepare (kRate, kBlock, ParallelStripRenderer::workerCountFor (juce::SystemStats::getNumCpus()));
        harness.loadFixture (0, 0, "ToviFixtureGain");
        harness.openChannels (1, 3);
        harness.state().startFadeFromSilence (kSvrStartFadeBlocks);
        harness.startClock();
    }

    EngineHarness harness;
};

} // namespace

TEST_F (EngineLoopback, PrimesInSilenceThenReturnsTheExactGainInTheReplyLayout)
{
    ChannelClient client (1);

    // The first datagram makes the sender known (what it carried is dropped
    // with the change of sender); one more block is below the jitter depth
    // (256 frames): the channel primes and answers with silence.
    client.send (1, 0.25f, -0.5f);
    juce::Thread::sleep (kSettleMs);
    client.send (1, 0.25f, -0.5f);
    const auto priming = client.receiveSomeThenFor (kListenMs);
    ASSERT_FALSE (priming.empty());
    EXPECT_EQ (expectSilenceOrExactly (priming, 0.125f, -0.25f), 0);

    const unsigned char expectedHeader[40] = {
        0x49, 0x56, 0x4F, 0x54, 0x02, 0x00, 0x00, 0x00,  // magic, version 2
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // sequence 0, channel 1
        0x80, 0xBB, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,  // 48000 Hz, 128 frames
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // reserved, stereo f32
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // timestamp 0
    };

    for (const auto& reply : priming)
    {
        ASSERT_EQ (reply.bytes.size(), 40u + 8u * kBlock);
        ASSERT_EQ (std::memcmp (reply.bytes.data(), expectedHeader, 40), 0);
    }

    // A burst fills the ring past the depth: the fade is long over, so every
    // frame that plays is exactly half the input, and none plays twice.
    const auto playing = client.receiveAudio (8 * kBlock, 0.125f, -0.25f, [&] { client.send (kBurstBlocks, 0.25f, -0.5f); });
    const int played = expectSilenceOrExactly (playing, 0.125f, -0.25f);
    EXPECT_GE (played, 8 * kBlock);
    EXPECT_LE (played, client.blocksSent() * kBlock);
}

TEST_F (EngineLoopback, AChannelWithoutAPlugInIsReceivedButNeverAnswered)
{
    ChannelClient client (3);
    const auto receivedBefore = harness.audioServer().rxCount.load();

    client.send (4, 0.25f, 0.25f);
    EXPECT_TRUE (client.receiveFor (kListenMs).empty());

    const auto deadline = juce::Time::getMillisecondCounter() + kReplyWaitMs;
    while (harness.audioServer().rxCount.load() < receivedBefore + 4 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);

    EXPECT_GE (harness.audioServer().rxCount.load(), receivedBefore + 4);
}

TEST_F (EngineLoopback, AStripRoutedIntoAnotherChannelComesBackOnThatChannel)
{
    // Channel 2's strip holds a plug-in (so the channel is served) but is
    // routed nowhere; strip 1 is routed into channel 2's outputs.
    harness.loadFixture (1, 0, "ToviFixtureGain");
    harness.state().routing_[1].set (2, 3, 200, -1);
    harness.state().routing_[0].set (0, 1, 2, 3);

    ChannelClient first (1);
    ChannelClient second (2);

    // A new sender's first datagrams are dropped when the engine learns of
    // it: both peers are made known before the burst.
    second.send (1, 0.75f, 0.75f);
    first.send (1, 0.25f, -0.5f);
    juce::Thread::sleep (kSettleMs);

    const auto onSecond = second.receiveAudio (8 * kBlock, 0.125f, -0.25f, [&] { first.send (kBurstBlocks, 0.25f, -0.5f); });
    EXPECT_GE (expectSilenceOrExactly (onSecond, 0.125f, -0.25f), 8 * kBlock);

    const auto onFirst = first.receiveSomeThenFor (kListenMs);
    ASSERT_FALSE (onFirst.empty());
    EXPECT_EQ (expectSilenceOrExactly (onFirst, 0.125f, -0.25f), 0);
}

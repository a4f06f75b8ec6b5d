// The TCP monitoring path end to end: strip output appended by the render
// step, the 33 ms timer on the message thread, AudioData messages read by a
// real client of the real command server on port 47200.

#include "EngineHarness.h"

#include "engine/AudioStreamSenderTimer.h"
#include "net/ToviCommandServer.h"
#include "tests/unit/net/AudioWireTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using tovi::test::EngineHarness;

namespace
{

constexpr int kCommandPort = 47200;
constexpr int kReadWaitMs = 2000;

struct Frame
{
    uint16_t type = 0;
    std::vector<unsigned char> payload;
};

class CommandClient
{
public:
    bool connect() { return socket.connect ("127.0.0.1", kCommandPort, kReadWaitMs); }

    void sendHello()
    {
        // 20-byte frame header, then a 112-byte Hello with the client name.
        std::vector<unsigned char> bytes;
        tovi::test::appendLe32 (bytes, 0x544F5649);
        tovi::test::appendLe32 (bytes, 2);
        bytes.insert (bytes.end(), { 0x01, 0x00, 0x00, 0x00 });  // type Hello (u16), then zeros
        tovi::test::appendLe32 (bytes, 112);
        bytes.resize (20 + 112, 0);
        std::memcpy (bytes.data() + 20, "monitor-test", 12);
        ASSERT_EQ (socket.write (bytes.data(), static_cast<int> (bytes.size())), static_cast<int> (bytes.size()));
    }

    // Reads whole frames until one of the type arrives, pumping the message
    // loop while waiting; false when the bounded wait runs out.
    bool readUntil (uint16_t type, Frame& frame)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + kReadWaitMs;

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

            if (socket.waitUntilReady (true, 0) != 1)
                continue;

            unsigned char header[20];
            if (! readExactly (header, 20))
                return false;

            frame.type = static_cast<uint16_t> (header[8] | (header[9] << 8));
            frame.payload.resize (tovi::test::readLe32 (header + 12));

            if (! frame.payload.empty() && ! readExactly (frame.payload.data(), static_cast<int> (frame.payload.size())))
                return false;

            if (frame.type == type)
                return true;
        }

        return false;
    }

private:
    bool readExactly (unsigned char* destination, int bytes)
    {
        int done = 0;

        while (done < bytes)
        {
            if (socket.waitUntilReady (true, kReadWaitMs) != 1)
                return false;

            const int n = socket.read (destination + done, bytes - done, false);
            if (n <= 0)
                return false;
            done += n;
        }

        return true;
    }

    juce::StreamingSocket socket;
};

} // namespace

TEST (TcpMonitoring, FullChunksOfAMonitoredChannelReachTheClientsAsAudioData)
{
    ToviNet::ToviCommandServer server;
    ASSERT_TRUE (server.start (kCommandPort));

    CommandClient client;
    ASSERT_TRUE (client.connect());
    client.sendHello();
    Frame frame;
    ASSERT_TRUE (client.readUntil (0x0002, frame));

    EngineHarness harness;
    harness.prepare (44100.5, 128, 2);
    harness.loadFixture (0, 0, "ToviFixtureGain");
    auto& state = harness.state();

    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (state.virtualInputs_[static_cast<size_t> (c)], c == 0 ? 0.25f : -0.5f, 128);

    // What the AudioStreamStart handler does for channel 1.
    state.tcpSendFifos_[0].reset();
    state.tcpSendFifos_[0].active = true;
    state.tcpAudioStreamOn_ = true;

    for (int block = 0; block < 20; ++block)
        harness.renderBlock();

    AudioStreamSenderTimer timer (state, server);
    timer.startTimer (AudioStreamSenderTimer::kIntervalMs);

    const unsigned char expectedHeader[40] = {
        0x49, 0x56, 0x4F, 0x54, 0x02, 0x00, 0x00, 0x00,  // magic, version 2
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // sequence 0, channel 1
        0x44, 0xAC, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,  // 44100 Hz (truncated), 1024 frames
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // reserved, stereo f32
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // timestamp 0
    };

    for (uint32_t sequence = 0; sequence < 2; ++sequence)
    {
        ASSERT_TRUE (client.readUntil (0x0A01, frame)) << sequence;
        ASSERT_EQ (frame.payload.size(), 8232u);
        EXPECT_EQ (std::memcmp (frame.payload.data(), expectedHeader, 8), 0);
        EXPECT_EQ (tovi::test::readLe32 (frame.payload.data() + 8), sequence);
        EXPECT_EQ (std::memcmp (frame.payload.data() + 12, expectedHeader + 12, 28), 0);

        for (int f = 0; f < 1024; ++f)
        {
            ASSERT_EQ (tovi::test::readLeFloat (frame.payload.data() + 40 + 8 * f), 0.125f);
            ASSERT_EQ (tovi::test::readLeFloat (frame.payload.data() + 44 + 8 * f), -0.25f);
        }
    }

    // 2560 frames were appended: 512 wait for the next chunk.
    EXPECT_EQ (state.tcpSendFifos_[0].readyFrames(), 512);

    timer.stopTimer();
    server.stopServer();
}

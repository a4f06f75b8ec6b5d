// Broadcasts, the mixer state and counted clients, and a client that stops
// reading, seen from raw sockets.

#include "ServerFixture.h"
#include "net/ToviMeterBroadcaster.h"

#include <chrono>
#include <memory>
#include <thread>

namespace tovi::test
{
namespace
{

using CommandBroadcastTest = ServerFixture;
using Clock = std::chrono::steady_clock;

std::vector<std::unique_ptr<RawClient>> greetedClients (int count)
{
    std::vector<std::unique_ptr<RawClient>> clients;

    // One at a time, so that client i takes slot i.
    for (int i = 0; i < count; ++i)
    {
        clients.push_back (std::make_unique<RawClient>());
        EXPECT_TRUE (clients.back()->greet ("Client " + std::to_string (i)));
    }

    return clients;
}

// Each greeted client must get every broadcast exactly once, and the ungreeted one none.
// heartbeatIsNextReply after each frame proves that no duplicate or stray frame sits ahead of the
// heartbeat answer.
TEST_F (CommandBroadcastTest, BroadcastsReachEveryGreetedClient)
{
    // More than the 32 places the set once had.
    constexpr int count = 34;
    auto clients = greetedClients (count);
    // Connected but never greeted, so it must stay outside every broadcast below.
    RawClient silent;

    // 66 bytes, the Meters minimum payload of 24 + 42 in the command table.
    Bytes meters = zeros (24 + 42);
    // The payload opens with the same four bytes as a frame header's magic, yet it must still
    // arrive as payload, compared byte for byte below.
    meters[0] = 0x49; meters[1] = 0x56; meters[2] = 0x4F; meters[3] = 0x54;
    server.broadcastCommand (ToviNet::CommandType::Meters, meters.data(), static_cast<uint32_t> (meters.size()));

    for (int i = 0; i < count; ++i)
    {
        SCOPED_TRACE ("client " + std::to_string (i));
        const auto received = clients[(size_t) i]->readFrame (3000);
        ASSERT_TRUE (received.has_value());
        EXPECT_EQ (received->type, 0x0A00);
        EXPECT_EQ (received->payload, meters);
        EXPECT_TRUE (clients[(size_t) i]->heartbeatIsNextReply());
    }

    ToviNet::PluginParamChangePayload change;
    change.channel = 2;
    change.slot = 3;
    change.paramIndex = 4;
    change.value = 1.0f;
    // Goes to every client except id 0, which is clients[0] by greeting order. That client must
    // therefore see only its heartbeat answer in the loop below.
    server.broadcastPluginParamChangeExcept (0, change);

    // Three words 2, 3 and 4, low byte first, then 1.0f as IEEE 754 0x3F800000, also low byte
    // first.
    const Bytes changeBytes { 2, 0, 0, 0,  3, 0, 0, 0,  4, 0, 0, 0,  0x00, 0x00, 0x80, 0x3F };

    for (int i = 0; i < count; ++i)
    {
        SCOPED_TRACE ("client " + std::to_string (i));

        if (i >= 1)
        {
            const auto received = clients[(size_t) i]->readFrame (3000);
            ASSERT_TRUE (received.has_value());
            EXPECT_EQ (received->type, 0x0760);
            EXPECT_EQ (received->payload, changeBytes);
        }

        EXPECT_TRUE (clients[(size_t) i]->heartbeatIsNextReply());
    }

    server.broadcastServerControlState (ToviNet::ServerControlAction::StopServer, true, std::string (300, 'm').c_str());

    // Only the last client, id 33, is read here.
    const auto state = clients[count - 1]->readFrame (3000);
    ASSERT_TRUE (state.has_value());
    EXPECT_EQ (state->type, 0x0731);

    // 132 bytes expected: 1, 1 and two zero bytes, then the 300-character message cut to 127 'm's,
    // then one zero byte, so the text never fills its field without a terminator.
    Bytes expectedState { 1, 1, 0, 0 };
    expectedState.resize (4 + 127, 'm');
    expectedState.resize (132, 0);
    EXPECT_EQ (state->payload, expectedState);

    // A connection that has not greeted gets none of them.
    EXPECT_TRUE (silent.heartbeatIsNextReply());
}

// With the connection limit reached, both the first and the last greeted client must get the
// periodic MixerState. Its payload is the 39,460-byte table minimum, with numChannels as the first
// word.
TEST_F (CommandBroadcastTest, TheLastGreetedClientUnderTheConnectionLimitGetsTheMixerState)
{
    server.onMixerStateRequest = []
    {
        ToviNet::MixerStatePayload state;
        state.numChannels = 64;
        return state;
    };

    auto clients = greetedClients (ToviNet::kNetDefaultMaxConnections);

    for (auto index : { 0, ToviNet::kNetDefaultMaxConnections - 1 })
    {
        // Waits up to three state intervals and skips other frame types, so one late tick does not
        // fail the test.
        const auto state = clients[(size_t) index]->readFrameOfType (0x0500, 3 * ToviNet::kNetStateIntervalMs);
        ASSERT_TRUE (state.has_value()) << "client " << index;
        EXPECT_EQ (state->payload.size(), 39'460u);
        EXPECT_EQ (getU32 (state->payload, 0), 64u);
    }
}

// The connection callback runs under the client table's lock and is blocked here. Meanwhile the
// periodic state, the client count and a broadcast must all keep working.
TEST_F (CommandBroadcastTest, BroadcastsAndTheCountGoOnWhileTheClientTableIsLocked)
{
    server.onMixerStateRequest = []
    {
        ToviNet::MixerStatePayload state;
        state.numChannels = 64;
        return state;
    };

    RawClient watcher;
    ASSERT_TRUE (watcher.greet ("Watcher"));

    // The connection callback runs under the client table's lock: a greeting
    // held there keeps the lock for as long as the gate stays shut.
    const auto gate = std::make_shared<Gate>();
    const Gate::OpenAtEnd openAtEnd { gate };
    // The lambda holds its own shared_ptr copy, so the Gate lives as long as the server keeps the
    // callback.
    server.onClientConnected = [gate] (const ToviNet::ConnectedClient&) { gate->pass(); };

    RawClient holder;
    ASSERT_TRUE (holder.sendFrame (0x0001, helloPayload ("Holder")));
    // One arrival means the callback is running and holding the lock.
    ASSERT_TRUE (gate->waitForArrivals (1, 5000));

    // Two states in a row show that the state timer keeps ticking, not just one frame that was
    // already on its way.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE (watcher.readFrameOfType (0x0500, 3 * ToviNet::kNetStateIntervalMs).has_value()) << "state " << i;

    // The holder already counts, although its connection callback has not returned.
    EXPECT_EQ (server.getConnectedClientCount(), 2);

    const Bytes meters = zeros (66);
    server.broadcastCommand (ToviNet::CommandType::Meters, meters.data(), static_cast<uint32_t> (meters.size()));
    EXPECT_TRUE (watcher.readFrameOfType (0x0A00, 3000).has_value());

    gate->open();
    EXPECT_TRUE (holder.readFrameOfType (0x0002, 3000).has_value());
}

// A build takes three fifths of the interval, yet arrival gaps must stay within 100 ms of the
// interval. If each wait began only after its build, gaps would be the interval plus the build
// time: with a 500 ms interval, about 800 ms.
TEST_F (CommandBroadcastTest, TheMixerStateKeepsItsPeriodWhenBuildingItIsSlow)
{
    constexpr auto buildTime = std::chrono::milliseconds (ToviNet::kNetStateIntervalMs * 3 / 5);
    constexpr auto tolerance = std::chrono::milliseconds (100);
    constexpr auto period = std::chrono::milliseconds (ToviNet::kNetStateIntervalMs);

    server.onMixerStateRequest = [buildTime]
    {
        std::this_thread::sleep_for (buildTime);
        return ToviNet::MixerStatePayload {};
    };

    RawClient client;
    ASSERT_TRUE (client.greet ("Timed"));
    std::vector<Clock::time_point> arrivals;

    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE (client.readFrameOfType (0x0500, 3 * ToviNet::kNetStateIntervalMs).has_value());
        arrivals.push_back (Clock::now());
    }

    for (size_t i = 1; i < arrivals.size(); ++i)
    {
        const auto gap = arrivals[i] - arrivals[i - 1];
        EXPECT_GT (gap, period - tolerance) << "gap " << i;
        EXPECT_LT (gap, period + tolerance) << "gap " << i;
    }
}

// Clients with the first two names are left out of the count, and while only they are connected
// the builder is never called. Once an ordinary client is counted, all three get MixerState.
TEST_F (CommandBroadcastTest, SyncClientsAloneGetNoMixerStateButReceiveItWithOthers)
{
    // Atomic because the handler runs on a server thread while the test reads the count.
    std::atomic<int> requests { 0 };
    server.onMixerStateRequest = [&requests]
    {
        ++requests;
        ToviNet::MixerStatePayload state;
        state.numChannels = 64;
        return state;
    };

    RawClient sync, otherSync;
    ASSERT_TRUE (sync.greet ("Dizirevo-Zazo Sync"));
    ASSERT_TRUE (otherSync.greet ("Dizirevo-Zazo"));
    EXPECT_EQ (server.getConnectedClientCount(), 0);

    EXPECT_FALSE (sync.readFrameOfType (0x0500, 3 * ToviNet::kNetStateIntervalMs).has_value());
    EXPECT_EQ (requests.load(), 0);

    RawClient ordinary;
    // This name differs from the others only in the case of its first letter and is counted, so
    // the name match is case-sensitive.
    ASSERT_TRUE (ordinary.greet ("dizirevo-Zazo lower case"));
    EXPECT_EQ (server.getConnectedClientCount(), 1);

    for (auto* client : { &sync, &otherSync, &ordinary })
    {
        const auto state = client->readFrameOfType (0x0500, 3 * ToviNet::kNetStateIntervalMs);
        ASSERT_TRUE (state.has_value());
        EXPECT_EQ (state->payload.size(), 39'460u);
    }
}

TEST_F (CommandBroadcastTest, MeterPacketsGoOutAsMetersThroughTheSink)
{
    ToviNet::ToviMeterBroadcaster meters;
    // The sink hands the packet's address and size straight to the server, so the wire payload is
    // the packet's own bytes.
    meters.onMeterPacket = [this] (const ToviNet::MeterPacket& packet, unsigned int size)
    {
        server.broadcastCommand (ToviNet::CommandType::Meters, &packet, size);
    };
    meters.start();

    RawClient client;
    ASSERT_TRUE (client.greet ("Console"));

    // Nothing is dirty on this tick; only one frame arrives, and it has a single entry, so this
    // tick must send nothing.
    meters.timerCallback();
    meters.inputMeters[4].dirty = 1;
    meters.timerCallback();

    const auto received = client.readFrame (3000);
    ASSERT_TRUE (received.has_value());
    EXPECT_EQ (received->type, 0x0A00);
    ASSERT_EQ (received->payload.size(), 24u + 42u);
    // Offset 8 holds 1 with a single meter marked dirty, and the first word after the first 24
    // bytes is 5 for inputMeters[4].
    EXPECT_EQ (getU32 (received->payload, 8), 1u);
    EXPECT_EQ (getU32 (received->payload, 24), 5u);
    EXPECT_TRUE (client.heartbeatIsNextReply());
}

// 8 PluginList replies of at least 3,588,004 bytes each pile up unread. The server must cut that
// client off, while the reading client's broadcasts and heartbeat answers stay well under the
// stall limit.
TEST_F (CommandBroadcastTest, AClientThatStopsReadingIsCutOffWithoutStallingTheOthers)
{
    server.onPluginListRequest = [] { return std::unique_ptr<ToviNet::PluginListPayload>(); };

    RawClient reader;
    ASSERT_TRUE (reader.greet ("Reader"));

    RawClient stuck (4096);
    ASSERT_TRUE (stuck.greet ("Stuck"));

    // About 29 MB of replies that are never read.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (stuck.sendFrame (0x0710));

    // Broadcasts go to both meanwhile; the reader's replies never wait for
    // the stuck client's socket, which would take the stall limit.
    const auto start = Clock::now();
    // Watches longer than the stall limit, so the stuck client's limit runs out while the reader
    // is still being timed.
    const auto watchFor = std::chrono::milliseconds (ToviNet::kNetSendStallLimitMs + 2000);
    Clock::duration slowest {};
    const Bytes meters = zeros (66);

    while (Clock::now() - start < watchFor)
    {
        server.broadcastCommand (ToviNet::CommandType::Meters, meters.data(), static_cast<uint32_t> (meters.size()));
        ASSERT_TRUE (reader.readFrameOfType (0x0A00, 3000).has_value());

        const auto sent = Clock::now();
        // Times one heartbeat round trip. The timeout exceeds the stall limit, so a stall shows up
        // in slowest instead of failing the read.
        ASSERT_TRUE (reader.heartbeatIsNextReply (ToviNet::kNetSendStallLimitMs + 3000));
        slowest = std::max (slowest, Clock::now() - sent);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    EXPECT_LT (slowest, std::chrono::milliseconds (ToviNet::kNetSendStallLimitMs));
    EXPECT_TRUE (events.waitFor ("disconnected Stuck", 5000));
    EXPECT_EQ (events.count ("disconnected Reader"), 0);
    EXPECT_TRUE (reader.heartbeatIsNextReply());
}

TEST_F (CommandBroadcastTest, ALargeStreamSentOnTheClientsOwnThreadWaitsForASlowReader)
{
    // Three times the backlog limit, sent from the handler thread as a file
    // download does: each send waits for room while the client reads.
    constexpr size_t chunkBytes = 1 << 20;
    // Integer division: a 4 MiB backlog limit, for example, gives 3 × 4 MiB / 1 MiB = 12 chunks.
    constexpr int chunks = static_cast<int> (3 * ToviNet::kNetSendBacklogLimitBytes / chunkBytes);

    server.onRemoteScanRequest = [this] (int clientId)
    {
        Bytes chunk (chunkBytes);

        for (int i = 0; i < chunks; ++i)
        {
            // The first byte carries the chunk index cast to 8 bits, so order is checked, and the
            // same cast on the reading side keeps the check right past 255.
            chunk[0] = static_cast<uint8_t> (i);
            server.sendCommand (clientId, ToviNet::CommandType::Vst3FileChunk, chunk.data(), chunkBytes);
        }
    };

    RawClient slow (4096);
    ASSERT_TRUE (slow.greet ("Slow"));
    ASSERT_TRUE (slow.sendFrame (0x0720));

    for (int i = 0; i < chunks; ++i)
    {
        // 20 ms per chunk keeps the reader slower than the sender, so sends must wait for room.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        const auto received = slow.readFrame (ToviNet::kNetSendStallLimitMs + 3000);
        ASSERT_TRUE (received.has_value()) << "chunk " << i;
        EXPECT_EQ (received->payload.size(), chunkBytes);
        EXPECT_EQ (received->payload[0], static_cast<uint8_t> (i));
    }

    EXPECT_TRUE (slow.heartbeatIsNextReply());
    EXPECT_EQ (events.count ("disconnected Slow"), 0);
}

} // namespace
} // namespace tovi::test

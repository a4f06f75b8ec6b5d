// The connection socket under the command server: resets, wake-ups and
// bounded writes.

#include "RawClient.h"
#include "net/ListenSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>

namespace tovi::test
{
namespace
{

class ClientSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (listener.listen (kCommandPort, 4));
        client = std::make_unique<RawClient> (4096);
        server = listener.waitForConnection (3000);
        ASSERT_NE (server.socket, nullptr);
        EXPECT_EQ (server.ipAddress, "127.0.0.1");
    }

    ToviNet::ListenSocket listener;
    std::unique_ptr<RawClient> client;
    ToviNet::ListenSocket::Connection server;
};

TEST_F (ClientSocketTest, WritingToAResetConnectionFailsWithoutASignal)
{
    client->setResetOnClose();
    client->close();

    uint8_t byte = 0;
    EXPECT_FALSE (server.socket->readExactly (&byte, 1)); // takes the reset

    // The test main ignores SIGPIPE; the server must not depend on that.
    const auto previous = std::signal (SIGPIPE, SIG_DFL);
    const auto outcome = server.socket->writeAll ("x", 1, 1000);
    std::signal (SIGPIPE, previous);

    EXPECT_EQ (outcome, ToviNet::ClientSocket::WriteOutcome::failed);
    EXPECT_FALSE (server.socket->isConnected());
}

TEST_F (ClientSocketTest, CloseWakesABlockedReader)
{
    auto reading = std::async (std::launch::async, [this]
    {
        uint8_t bytes[20];
        return server.socket->readExactly (bytes, sizeof (bytes));
    });

    EXPECT_EQ (reading.wait_for (std::chrono::milliseconds (200)), std::future_status::timeout);
    server.socket->close();
    ASSERT_EQ (reading.wait_for (std::chrono::seconds (2)), std::future_status::ready);
    EXPECT_FALSE (reading.get());
    EXPECT_TRUE (client->waitForClose (2000));
}

TEST_F (ClientSocketTest, AWriteThePeerDoesNotTakeGivesUpAfterTheStallLimit)
{
    const std::vector<uint8_t> large (64 << 20);

    // A peer that stops reading still takes bytes in trickles for a while,
    // so the stall limit can take a few seconds to trip.
    RawClient peer (4096);
    const auto connection = listener.waitForConnection (3000);
    ASSERT_NE (connection.socket, nullptr);

    EXPECT_EQ (connection.socket->writeAll (large.data(), large.size(), 300),
               ToviNet::ClientSocket::WriteOutcome::stalled);
    EXPECT_FALSE (connection.socket->isConnected());
    EXPECT_TRUE (peer.waitForClose (3000));
}

} // namespace
} // namespace tovi::test

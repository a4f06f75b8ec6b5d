// The accept thread's sweep of silent and never-greeting connections, in
// real time: about 12 s.

#include "ServerFixture.h"

#include <chrono>
#include <thread>

namespace tovi::test
{
namespace
{

using CommandSweepTest = ServerFixture;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST_F (CommandSweepTest, OnlyHelloAndHeartbeatKeepAGreetedClientAndAnUngreetedOneIsClosed)
{
    server.onChannelUpdate = [] (const ToviNet::ChannelUpdatePayload&) {};

    RawClient ungreeted;
    ASSERT_TRUE (ungreeted.heartbeatIsNextReply());

    RawClient keeper;
    ASSERT_TRUE (keeper.greet ("Keeper"));

    RawClient busy;
    const auto helloSent = Clock::now();
    ASSERT_TRUE (busy.greet ("Busy"));

    const auto latest = milliseconds (ToviNet::kNetClientTimeoutMs + ToviNet::kNetSweepIntervalMs
                                      + ToviNet::kNetAcceptWaitMs + 1500);
    auto lastUpdate = helloSent;
    auto lastBeat = helloSent;
    std::optional<Clock::duration> closedAfter;

    while (! closedAfter && Clock::now() - helloSent < latest)
    {
        const auto now = Clock::now();

        if (now - lastUpdate >= milliseconds (1000))
        {
            busy.sendFrame (0x0501, zeros (52)); // not activity
            lastUpdate = now;
        }

        if (now - lastBeat >= milliseconds (2000))
        {
            ASSERT_TRUE (keeper.heartbeatIsNextReply());
            lastBeat = now;
        }

        if (busy.waitForClose (100))
            closedAfter = Clock::now() - helloSent;
    }

    ASSERT_TRUE (closedAfter.has_value());
    EXPECT_GT (*closedAfter, milliseconds (ToviNet::kNetClientTimeoutMs));
    EXPECT_TRUE (events.waitFor ("disconnected Busy", 1000));

    EXPECT_TRUE (keeper.heartbeatIsNextReply());
    EXPECT_EQ (server.getConnectedClientCount(), 1);

    // A Heartbeat does not stand in for the Hello that never came.
    EXPECT_TRUE (ungreeted.waitForClose (ToviNet::kNetSweepIntervalMs + ToviNet::kNetAcceptWaitMs + 1000));
    EXPECT_TRUE (events.waitFor ("disconnected ", 1000));
}

} // namespace
} // namespace tovi::test

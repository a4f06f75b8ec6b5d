// The accept thread's sweep of silent and never-greeting connections, in
// real time: about 15 s.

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

// A PluginLoad payload: channel 1, slot 0, an identifier and no unique id.
Bytes pluginLoad()
{
    Bytes bytes;
    putU32 (bytes, 1);
    putU32 (bytes, 0);
    putText (bytes, "com.tovi.gain", 1024);
    putU32 (bytes, 0);
    return bytes;
}

TEST_F (CommandSweepTest, OnlyHelloAndHeartbeatKeepAGreetedClientAndAnUngreetedOneIsClosed)
{
    server.onChannelUpdate = [] (const ToviNet::ChannelUpdatePayload&) {};

    // A load that takes longer than the silence limit: the Heartbeats its
    // client sends meanwhile wait unread behind it.
    const auto gate = std::make_shared<Gate>();
    const Gate::OpenAtEnd openAtEnd { gate };
    server.onPluginLoad = [gate] (const ToviNet::PluginLoadPayload&)
    {
        gate->pass();
        return ToviNet::PluginLoadAckPayload {};
    };

    RawClient ungreeted;
    ASSERT_TRUE (ungreeted.heartbeatIsNextReply());

    RawClient keeper;
    ASSERT_TRUE (keeper.greet ("Keeper"));

    RawClient loading;
    ASSERT_TRUE (loading.greet ("Loading"));
    ASSERT_TRUE (loading.sendFrame (0x0711, pluginLoad()));
    ASSERT_TRUE (gate->waitForArrivals (1, 5000));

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
            ASSERT_TRUE (loading.sendFrame (0x0004));
            lastBeat = now;
        }

        if (busy.waitForClose (100))
            closedAfter = Clock::now() - helloSent;
    }

    ASSERT_TRUE (closedAfter.has_value());
    EXPECT_GT (*closedAfter, milliseconds (ToviNet::kNetClientTimeoutMs));
    EXPECT_TRUE (events.waitFor ("disconnected Busy", 1000));

    EXPECT_TRUE (keeper.heartbeatIsNextReply());
    EXPECT_EQ (server.getConnectedClientCount(), 2);

    // The loading client outlives the sweeps that follow, and its load ends
    // with its acknowledgement and the Heartbeats that waited.
    EXPECT_FALSE (loading.waitForClose (ToviNet::kNetSweepIntervalMs + ToviNet::kNetAcceptWaitMs + 500));
    gate->open();
    EXPECT_TRUE (loading.readFrameOfType (0x0706, 3000).has_value());
    EXPECT_TRUE (loading.readFrameOfType (0x0005, 3000).has_value());
    EXPECT_EQ (events.count ("disconnected Loading"), 0);

    // A Heartbeat does not stand in for the Hello that never came.
    EXPECT_TRUE (ungreeted.waitForClose (ToviNet::kNetSweepIntervalMs + ToviNet::kNetAcceptWaitMs + 1000));
    EXPECT_TRUE (events.waitFor ("disconnected ", 1000));
}

} // namespace
} // namespace tovi::test

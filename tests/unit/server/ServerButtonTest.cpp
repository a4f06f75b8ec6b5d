// The window's server button: a click stops the engine and the server on a
// thread of its own, the next starts them again, a client's start during
// that stop is refused, and a window closed during a stop waits for it.

#include "tests/unit/net/AudioWireTestSupport.h"
#include "tests/unit/net/RawClient.h"
#include "tests/unit/server/ServerObjectTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tovi::test;

namespace
{

constexpr uint16_t kButtonTestHeartbeat = 0x0004;
constexpr uint16_t kButtonTestHeartbeatAck = 0x0005;
constexpr uint16_t kButtonTestControl = 0x0730;
constexpr uint16_t kButtonTestControlState = 0x0731;
constexpr uint8_t kActionStart = 0;
constexpr uint8_t kActionStop = 1;
constexpr uint8_t kActionRestart = 2;
constexpr int kUndispatchedPollMs = 5;

struct ControlState
{
    int action = -1;
    int success = -1;
    std::string message;

    bool operator== (const ControlState&) const = default;
};

void PrintTo (const ControlState& state, std::ostream* out)
{
    *out << "{" << state.action << ", " << state.success << ", \"" << state.message << "\"}";
}

ControlState nextControlState (RawClient& client)
{
    const auto frame = client.readFrameOfType (kButtonTestControlState, kReplyTimeoutMs);
    if (! frame.has_value() || frame->payload.size() != 132)
        return {};

    const auto* text = reinterpret_cast<const char*> (frame->payload.data() + 4);
    return { frame->payload[0], frame->payload[1], std::string (text, strnlen (text, 128)) };
}

// Waits on this thread, the message thread, without running the message
// loop: work posted to it stays queued meanwhile.
bool waitWithoutDispatch (const std::function<bool()>& done)
{
    for (int waited = 0; waited < kDispatchLimitMs && ! done(); waited += kUndispatchedPollMs)
        juce::Thread::sleep (kUndispatchedPollMs);
    return done();
}

} // namespace

TEST (ServerButton, AClickStopsEngineAndServerAndTheNextStartsThemAgain)
{
    auto server = serverWithItsEngine();
    ASSERT_TRUE (server->engineSwitch().isSatelliteMode());
    auto& controls = server->controls();

    EXPECT_EQ (countDebugLogLinesStartingWith ("[satellite] Auto-start: detected IP = 127.0.0.1"), 1);
    EXPECT_EQ (controls.serverIpLabel.getText(), "Server: 127.0.0.1  (Localhost)");

    controls.serverButton.onClick();
    EXPECT_FALSE (controls.serverButton.isEnabled());
    EXPECT_EQ (controls.serverButton.getButtonText(), "Stopping...");
    EXPECT_EQ (controls.serverIpLabel.getText(), "Server: Stopping...");

    ASSERT_TRUE (dispatchUntil ([&] { return controls.serverButton.isEnabled(); }));
    EXPECT_EQ (controls.serverIpLabel.getText(), "Server: Offline");
    EXPECT_EQ (controls.serverButton.getButtonText(), "SERVER: ON");
    EXPECT_EQ (controls.statusLabel.getText(), "Status: STOPPED");
    EXPECT_TRUE (controls.ipComboBox.isEnabled());
    EXPECT_FALSE (server->isServerRunning());
    EXPECT_FALSE (server->engineSwitch().isEngineRunning());
    EXPECT_EQ (debugLogLinesStartingWith (juce::StringArray ("[stopServer]")), kStopLines);
    EXPECT_EQ (countThreadsNamed ("ToviServerStop"), 0);

    controls.serverButton.onClick();
    EXPECT_TRUE (server->isServerRunning());
    EXPECT_TRUE (server->engineSwitch().isSatelliteMode());
    EXPECT_EQ (controls.serverIpLabel.getText(), "Server: 127.0.0.1  (Localhost)");
    EXPECT_EQ (controls.statusLabel.getText(), "Status: RUNNING  [127.0.0.1]");
    EXPECT_TRUE (dispatchUntil ([&] { return controls.serverButton.getButtonText() == "SERVER: OFF"; }));
}

TEST (ServerButton, AServerDestroyedDuringAStopWaitsForItAndEndsWithNothingRunning)
{
    auto server = serverWithItsEngine();
    ASSERT_TRUE (server->engineSwitch().isSatelliteMode());

    server->controls().serverButton.onClick();
    server.reset();

    EXPECT_EQ (countThreadsNamed ("ToviServerStop"), 0);
    EXPECT_EQ (countThreadsNamed ("ToviSatellite"), 0);
    EXPECT_EQ (countThreadsNamed ("ToviCommandServ"), 0);
    EXPECT_TRUE (canBindUdpPort (47400));
    EXPECT_EQ (countDebugLogLinesStartingWith ("[shutdown] C9 chain debounce shutdown (2nd layer)"), 1);

    // What the stop had not begun was left to the destructor: one stop in all.
    EXPECT_EQ (countDebugLogLinesStartingWith ("[stopServer] ENTER"), 1);
    EXPECT_EQ (countDebugLogLinesStartingWith ("[stopServer] EXIT"), 1);
    EXPECT_FALSE (RawClient().isConnected());
}

TEST (ServerButton, AServerDestroyedWhileItsStopWaitsForTheMessageThreadEndsTheStopWithoutIt)
{
    auto server = serverWithItsEngine();
    ASSERT_TRUE (server->engineSwitch().isSatelliteMode());

    // Past its first line the stop waits for this thread, which runs no
    // message loop from here on, as at shut-down.
    server->controls().serverButton.onClick();
    ASSERT_TRUE (waitWithoutDispatch ([] { return countDebugLogLinesStartingWith ("[stopServer] ENTER") == 1; }));
    server.reset();

    EXPECT_EQ (countThreadsNamed ("ToviServerStop"), 0);
    EXPECT_EQ (countThreadsNamed ("ToviCommandServ"), 0);
    EXPECT_FALSE (RawClient().isConnected());
    EXPECT_EQ (countDebugLogLinesStartingWith ("[stopServer] ENTER"), 1);
    EXPECT_EQ (countDebugLogLinesStartingWith ("[stopServer] EXIT"), 1);
    EXPECT_EQ (countDebugLogLinesStartingWith (juce::String::fromUTF8 ("[stopServer] already stopped — skip")), 1);
    EXPECT_EQ (countDebugLogLinesStartingWith ("[shutdown] C9 chain debounce shutdown (2nd layer)"), 1);
}

// The message loop of this test is the gate: the stop thread, once past the
// server-running flag, cannot go beyond its first step on the message thread
// until the test dispatches, so the client's request is carried out while
// the stop is under way and before the command server is stopped.
class ServerButtonStopUnderWay : public testing::TestWithParam<uint8_t>
{
};

TEST_P (ServerButtonStopUnderWay, AClientsStartIsRefusedAndTheButtonBringsTheServerBack)
{
    const auto action = GetParam();
    auto server = serverWithItsEngine();
    ASSERT_TRUE (server->engineSwitch().isSatelliteMode());
    auto& controls = server->controls();

    RawClient client;
    ASSERT_TRUE (client.greet ("starts during the stop"));

    controls.serverButton.onClick();
    ASSERT_TRUE (waitWithoutDispatch ([&] { return ! server->isServerRunning(); }));

    ASSERT_TRUE (client.sendFrame (kButtonTestControl, { action, 0, 0, 0 }));
    // Handled after the request on the same handler thread: the request's
    // work is on the message thread's queue once the answer is here.
    ASSERT_TRUE (client.sendFrame (kButtonTestHeartbeat));
    ASSERT_TRUE (client.readFrameOfType (kButtonTestHeartbeatAck, kReplyTimeoutMs).has_value());

    ASSERT_TRUE (dispatchUntil ([&] { return controls.serverButton.isEnabled(); }));

    EXPECT_EQ (nextControlState (client), (ControlState { action, 0, "Server is stopping" }));
    EXPECT_EQ (nextControlState (client), (ControlState { kActionStop, 1, "Server stopped" }));
    EXPECT_TRUE (client.waitForClose (kReplyTimeoutMs));

    EXPECT_FALSE (server->isServerRunning());
    EXPECT_EQ (controls.statusLabel.getText(), "Status: STOPPED");
    EXPECT_EQ (controls.serverButton.getButtonText(), "SERVER: ON");
    EXPECT_FALSE (RawClient().isConnected());
    EXPECT_EQ (debugLogLinesStartingWith (juce::StringArray ("[stopServer]")), kStopLines);
    EXPECT_EQ (countDebugLogLinesStartingWith ("[BUILD] "), 1);

    controls.serverButton.onClick();
    EXPECT_TRUE (server->isServerRunning());
    EXPECT_EQ (controls.statusLabel.getText(), "Status: RUNNING  [127.0.0.1]");
    RawClient after;
    EXPECT_TRUE (after.greet ("after the stop"));
}

INSTANTIATE_TEST_SUITE_P (ClientRequests, ServerButtonStopUnderWay, testing::Values (kActionStart, kActionRestart),
                          [] (const testing::TestParamInfo<uint8_t>& param)
                          { return param.param == kActionStart ? "StartServer" : "RestartServer"; });

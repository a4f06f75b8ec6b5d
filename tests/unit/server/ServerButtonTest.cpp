// The window's server button: a click stops the engine and the server on a
// thread of its own, the next starts them again, and a window closed during
// a stop waits for it.

#include "tests/unit/net/AudioWireTestSupport.h"
#include "tests/unit/server/ServerObjectTestSupport.h"

#include <gtest/gtest.h>

using namespace tovi::test;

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
}

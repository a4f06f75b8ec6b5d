// The server object's start-up, server start and stop, against real sockets
// on port 47200.

#include "server/StartupBanner.h"
#include "tests/unit/net/RawClient.h"
#include "tests/unit/server/ServerObjectTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace tovi::test;

// Frame types as the raw client reads and sends them.
constexpr uint16_t kServerControlState = 0x0731;
constexpr uint16_t kServerDialogResponse = 0x0741;

// Reads a fixed-width text field; the length stops at the first NUL or at size bytes, so padding
// zeros never enter the string.
juce::String textAt (const Bytes& bytes, size_t offset, size_t size)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes.data() + offset),
                                   (int) strnlen (reinterpret_cast<const char*> (bytes.data() + offset), size));
}

} // namespace

TEST (ServerStartStop, ConstructionLeavesTheServerListeningWithItsStatusShown)
{
    // Standard output is captured across construction only, so it must hold the start-up banner
    // and nothing else.
    testing::internal::CaptureStdout();
    auto server = std::make_unique<ServerMainComponent>();
    const auto output = testing::internal::GetCapturedStdout();

    EXPECT_EQ (output, tovi::startupBannerLine());
    EXPECT_TRUE (server->isServerRunning());
    // The engine fills the meters only while it sees the server running.
    EXPECT_TRUE (server->engineState().serverRunning_.load());
    // The constructor sizes the window to 600 by 490.
    EXPECT_EQ (server->getWidth(), 600);
    EXPECT_EQ (server->getHeight(), 490);

    auto& controls = server->controls();
    // No bridge here: the loopback entry is chosen.
    EXPECT_EQ (controls.statusLabel.getText(), "Status: RUNNING  [127.0.0.1]");
    EXPECT_EQ (controls.statusLabel.findColour (juce::Label::textColourId), juce::Colours::limegreen);
    // The address choice is locked while the server runs.
    EXPECT_FALSE (controls.ipComboBox.isEnabled());
    EXPECT_EQ (controls.pluginCountLabel.getText(), "Plugins: 0");

    RawClient client;
    EXPECT_TRUE (client.greet ("unit"));

    // The temporary home has no plug-in cache, so construction logs the first-run scan exactly
    // once.
    EXPECT_EQ (countDebugLogLinesStartingWith (juce::String::fromUTF8 ("[AUTO SCAN] No cache found — will start first-run scan")), 1);
    // The build line carries the compile date, so __DATE__ ties it to this test binary.
    EXPECT_EQ (countDebugLogLinesStartingWith (juce::String ("[BUILD] ver=1.2.3.2 built=") + __DATE__ + " "), 1);
    EXPECT_EQ (countDebugLogLinesStartingWith ("[PATCH-HEADER]"), 1);
    // At least one dump line is written for the start.
    EXPECT_GE (countDebugLogLinesStartingWith ("[C9-DUMP]"), 1);
}

TEST (ServerStartStop, TheFrameworkLogFileTakesOverAfterTheRuntimeSwitches)
{
    auto server = std::make_unique<ServerMainComponent>();
    const auto frameworkLog = readFile (frameworkLogFile());

    // The session's welcome line must come before the line that attaches the logger.
    const auto welcome = frameworkLog.indexOf ("=== ToviServer JUCE Logger session start ===");
    const auto attached = frameworkLog.indexOf ("[JUCE-LOGGER] attached pid=");
    ASSERT_GE (welcome, 0);
    ASSERT_GT (attached, welcome);
    EXPECT_TRUE (frameworkLog.substring (attached).upToFirstOccurrenceOf ("\n", false, false).trim()
                     .endsWith (" schemaVersion=1"));
    // The runtime-flags line goes to the debug log only, while build lines also reach the
    // framework log with the [SRV] prefix.
    EXPECT_FALSE (frameworkLog.contains ("[RuntimeFlags]"));
    EXPECT_TRUE (frameworkLog.contains ("[SRV] [BUILD] ver=1.2.3.2"));
    EXPECT_EQ (countDebugLogLinesStartingWith ("[RuntimeFlags] applied: "), 1);
}

TEST (ServerStartStop, StopTellsTheClientsWritesItsLinesInOrderAndShowsStopped)
{
    auto server = std::make_unique<ServerMainComponent>();
    RawClient client;
    ASSERT_TRUE (client.greet ("unit"));

    server->stopServer();

    // Stopping sends a control-state frame to the connected client before its connection closes.
    const auto state = client.readFrameOfType (kServerControlState, kReplyTimeoutMs);
    ASSERT_TRUE (state.has_value());
    // The text field starts at byte 4 and is 128 bytes wide, so the payload is 4 + 128 = 132
    // bytes.
    ASSERT_EQ (state->payload.size(), 132u);
    EXPECT_EQ (state->payload[0], 1);
    EXPECT_EQ (state->payload[1], 1);
    EXPECT_EQ (textAt (state->payload, 4, 128), "Server stopped");
    // The server closes the connection after the state frame.
    EXPECT_TRUE (client.waitForClose (kReplyTimeoutMs));

    EXPECT_FALSE (server->isServerRunning());
    // The engine's copy of the running flag is cleared together with the server's.
    EXPECT_FALSE (server->engineState().serverRunning_.load());
    EXPECT_EQ (server->controls().statusLabel.getText(), "Status: STOPPED");
    EXPECT_EQ (server->controls().statusLabel.findColour (juce::Label::textColourId), juce::Colours::red);
    EXPECT_TRUE (server->controls().ipComboBox.isEnabled());
    // The seven stop lines appear exactly once and in the order of kStopLines.
    EXPECT_EQ (debugLogLinesStartingWith ({ "[stopServer]" }), kStopLines);

    // A second stop adds only the skip line.
    server->stopServer();
    auto withSkip = kStopLines;
    withSkip.add (juce::String::fromUTF8 ("[stopServer] already stopped — skip"));
    EXPECT_EQ (debugLogLinesStartingWith ({ "[stopServer]" }), withSkip);
}

TEST (ServerStartStop, ARestartListensAgainWithoutASecondBannerOrSession)
{
    testing::internal::CaptureStdout();
    auto server = std::make_unique<ServerMainComponent>();
    server->stopServer();
    server->startServer();
    const auto output = testing::internal::GetCapturedStdout();

    // Stopping and starting again prints no second banner.
    EXPECT_EQ (output, tovi::startupBannerLine());
    EXPECT_TRUE (server->isServerRunning());

    RawClient client;
    EXPECT_TRUE (client.greet ("after restart"));

    // Each start logs a build line, two in all, but the patch header is written only at the first
    // start.
    EXPECT_EQ (countDebugLogLinesStartingWith ("[BUILD] "), 2);
    EXPECT_EQ (countDebugLogLinesStartingWith ("[PATCH-HEADER]"), 1);
    EXPECT_GE (countDebugLogLinesStartingWith ("[C9-DUMP]"), 2);
}

TEST (ServerStartStop, ATakenPortLeavesTheServerStoppedAndALaterStartTriesAgain)
{
    juce::StreamingSocket blocker;
    // A listener on every interface takes the command port before the server can.
    ASSERT_TRUE (blocker.createListener (kCommandPort, "0.0.0.0"));

    testing::internal::CaptureStdout();
    auto server = std::make_unique<ServerMainComponent>();

    EXPECT_FALSE (server->isServerRunning());
    EXPECT_EQ (server->controls().statusLabel.getText(), "Status: STOPPED");
    // The listen failure goes to the framework log; a failed start logs neither build nor patch
    // lines and leaves the audio server down.
    EXPECT_TRUE (readFile (frameworkLogFile()).contains ("ERROR: ToviCommandServer failed to listen on port 47200"));
    EXPECT_EQ (countDebugLogLinesStartingWith ("[BUILD] "), 0);
    EXPECT_EQ (countDebugLogLinesStartingWith ("[PATCH-HEADER]"), 0);
    EXPECT_FALSE (server->audioServer().isRunning());

    blocker.close();
    // Once the port is freed, a new start succeeds, and the banner still appears only once across
    // both attempts.
    server->startServer();
    const auto output = testing::internal::GetCapturedStdout();

    EXPECT_TRUE (server->isServerRunning());
    EXPECT_EQ (output, tovi::startupBannerLine());
    RawClient client;
    EXPECT_TRUE (client.greet ("second try"));
}

TEST (ServerStartStop, ADialogAnswerFromAClientReachesItsCallbackOnTheMessageThread)
{
    auto server = std::make_unique<ServerMainComponent>();

    RawClient client;
    ASSERT_TRUE (client.greet ("dialog"));

    // The first connection holds the first slot of the client table.
    int answeredButton = -1;
    bool onMessageThread = false;
    // Slot 0 addresses the first connection; the returned id is what the client must echo back.
    const auto dialogId = server->clientDialogs().put (server->commandServer(), 0, ToviNet::DialogType::Question,
                                                       "t", "m", { "Yes", "No" }, [&] (int button)
                                                       {
                                                           answeredButton = button;
                                                           onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
                                                       });

    // An answer for an id the server never issued, with button 0, goes first; had it reached the
    // callback, the button would read 0 rather than 2.
    Bytes unknown;
    putU32 (unknown, dialogId + 100);
    putU32 (unknown, 0);
    ASSERT_TRUE (client.sendFrame (kServerDialogResponse, unknown));

    Bytes answer;
    putU32 (answer, dialogId);
    putU32 (answer, 2);
    ASSERT_TRUE (client.sendFrame (kServerDialogResponse, answer));

    // Answers reach the callback through the message loop, so the test dispatches until it fires.
    EXPECT_TRUE (dispatchUntil ([&] { return answeredButton >= 0; }));
    EXPECT_EQ (answeredButton, 2);
    EXPECT_TRUE (onMessageThread);
}

TEST (ServerStartStop, PostedWorkRunsInOrderAndNeverAfterTheServerIsGone)
{
    auto server = std::make_unique<ServerMainComponent>();
    juce::StringArray ran;

    // Posted work runs in the order it was posted.
    server->postToMessageThread ([&ran] (ServerMainComponent&) { ran.add ("first"); });
    server->postToMessageThread ([&ran] (ServerMainComponent&) { ran.add ("second"); });
    EXPECT_TRUE (dispatchUntil ([&] { return ran.size() == 2; }));
    EXPECT_EQ (ran, juce::StringArray ("first", "second"));

    // Work posted just before the object is destroyed must be dropped; the loop runs for 200 ms so
    // that it would have had time to run.
    server->postToMessageThread ([&ran] (ServerMainComponent&) { ran.add ("late"); });
    server.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    EXPECT_EQ (ran, juce::StringArray ("first", "second"));
}

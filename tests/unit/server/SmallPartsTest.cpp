/*
 * Checks four small server pieces on their own: the startup banner text and its one-time printing,
 * the per-client dialog bookkeeping in ClientDialogs, the fixed-size record it builds for a
 * dialog, and how ServerControls turns the combo box selection into an address. The dialog test
 * uses a command server that is never started, so only the id bookkeeping and the answer callbacks
 * are observed.
 */
#include "net/ToviCommandServer.h"
#include "server/ClientDialogs.h"
#include "server/ServerControls.h"
#include "server/StartupBanner.h"

#include <gtest/gtest.h>

#include <vector>

TEST (StartupBanner, LineMatchesTheSupervisorsFormat)
{
    // The expected line is compared verbatim, trailing newline included, so any change to a field
    // or its spacing has to be mirrored here.
    EXPECT_EQ (tovi::startupBannerLine(),
               "[STARTUP-BANNER] role=server schema=1 caps=0x00000003 buildSha=0xcafebabe wireHdr=40\n");
}

TEST (StartupBanner, IsPrintedOncePerProcess)
{
    // Passes only if nothing earlier in this test process printed the banner, since the first call
    // must return true and the captured output must hold exactly one line.
    testing::internal::CaptureStdout();
    const bool first = tovi::printStartupBannerOnce();
    const bool second = tovi::printStartupBannerOnce();
    const auto output = testing::internal::GetCapturedStdout();

    EXPECT_TRUE (first);
    EXPECT_FALSE (second);
    EXPECT_EQ (output, tovi::startupBannerLine());
}

TEST (ClientDialogs, OnlyTheAskedClientAnswersAndOnlyOnce)
{
    // Not running: the dialogs go nowhere, but are remembered all the same.
    ToviNet::ToviCommandServer commandServer;
    ClientDialogs dialogs;

    std::vector<std::pair<uint32_t, int>> answers;
    // Each callback records its tag next to the button it receives, so the expected list shows
    // which dialog's callback fired and with what value.
    const auto answerTo = [&answers] (uint32_t id) { return [&answers, id] (int button) { answers.emplace_back (id, button); }; };

    // The first dialog is given an empty callback, so answering it adds nothing to answers.
    const auto first = dialogs.put (commandServer, 3, ToviNet::DialogType::Question, "t", "m", { "Yes", "No" }, {});
    dialogs.answer (3, first, 0);
    const auto second = dialogs.put (commandServer, 3, ToviNet::DialogType::Question, "t", "m", { "Yes", "No" },
                                     answerTo (2));
    const auto third = dialogs.put (commandServer, 5, ToviNet::DialogType::Info, "t", "m", { "OK" }, answerTo (3));
    // Ids run 1, 2, 3 across both clients on one ClientDialogs object, and answering the first
    // dialog does not free its id for reuse.
    EXPECT_EQ (first, 1u);
    EXPECT_EQ (second, 2u);
    EXPECT_EQ (third, 3u);

    dialogs.answer (3, 99, 0);     // never issued
    dialogs.answer (5, second, 0); // another client
    // Only this call and the later one for the third dialog with button 7 reach a callback; the
    // button value, even -1, is passed through unchanged.
    dialogs.answer (3, second, -1);
    dialogs.answer (3, second, 1); // answered already
    dialogs.answer (3, third, 0);  // another client
    dialogs.answer (5, third, 7);

    const std::vector<std::pair<uint32_t, int>> expected { { 2, -1 }, { 3, 7 } };
    EXPECT_EQ (answers, expected);
}

TEST (ClientDialogs, TheRecordCarriesAtMostThreeButtonsAndCutsLongTexts)
{
    const juce::String longTitle = juce::String::repeatedString ("t", 200);
    // A 200-character title and four buttons go in; the record keeps the first 127 characters and
    // the first three buttons, so "D" is dropped.
    const auto record = ClientDialogs::makeRecord (7, ToviNet::DialogType::Question, longTitle, "message",
                                                   { "A", "B", "C", "D" });

    EXPECT_EQ (record.dialogId, 7u);
    EXPECT_EQ (record.dialogType, ToviNet::DialogType::Question);
    EXPECT_EQ (record.buttonCount, 3);
    EXPECT_EQ (record.title.toString(), longTitle.substring (0, 127));
    EXPECT_EQ (record.message.toString(), "message");
    EXPECT_EQ (record.buttons[2].toString(), "C");
}

TEST (ServerControls, SelectedAddressFollowsTheItemIdOrFallsBackToAnyAddress)
{
    ServerControls controls;
    EXPECT_EQ (controls.selectedAddress(), "0.0.0.0");

    controls.ipList = { "192.168.1.5", "127.0.0.1" };
    controls.ipComboBox.addItem ("a", 1);
    controls.ipComboBox.addItem ("b", 2);
    controls.ipComboBox.addItem ("c", 3);

    controls.ipComboBox.setSelectedId (2, juce::dontSendNotification);
    EXPECT_EQ (controls.selectedAddress(), "127.0.0.1");

    controls.ipComboBox.setSelectedId (1, juce::dontSendNotification);
    EXPECT_EQ (controls.selectedAddress(), "192.168.1.5");

    controls.ipComboBox.setSelectedId (3, juce::dontSendNotification);
    EXPECT_EQ (controls.selectedAddress(), "0.0.0.0");
}

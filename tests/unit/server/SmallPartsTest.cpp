#include "server/ClientDialogs.h"
#include "server/ServerControls.h"
#include "server/StartupBanner.h"

#include <gtest/gtest.h>

#include <vector>

TEST (StartupBanner, LineMatchesTheSupervisorsFormat)
{
    EXPECT_EQ (tovi::startupBannerLine(),
               "[STARTUP-BANNER] role=server schema=1 caps=0x00000003 buildSha=0xcafebabe wireHdr=40\n");
}

TEST (StartupBanner, IsPrintedOncePerProcess)
{
    testing::internal::CaptureStdout();
    const bool first = tovi::printStartupBannerOnce();
    const bool second = tovi::printStartupBannerOnce();
    const auto output = testing::internal::GetCapturedStdout();

    EXPECT_TRUE (first);
    EXPECT_FALSE (second);
    EXPECT_EQ (output, tovi::startupBannerLine());
}

TEST (ClientDialogs, AnAnswerCallsItsDialogOnceAndUnknownIdsAreIgnored)
{
    ClientDialogs dialogs;
    const auto first = dialogs.nextDialogId();
    const auto second = dialogs.nextDialogId();
    EXPECT_EQ (first, 1u);
    EXPECT_EQ (second, 2u);

    std::vector<std::pair<uint32_t, int>> answers;
    dialogs.await (first, [&answers, first] (int button) { answers.emplace_back (first, button); });
    dialogs.await (second, [&answers, second] (int button) { answers.emplace_back (second, button); });

    dialogs.answer (99, 0);
    dialogs.answer (second, 2);
    dialogs.answer (second, 1);
    dialogs.answer (first, 0);

    const std::vector<std::pair<uint32_t, int>> expected { { second, 2 }, { first, 0 } };
    EXPECT_EQ (answers, expected);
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

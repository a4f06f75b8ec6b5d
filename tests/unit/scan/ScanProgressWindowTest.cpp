/*
 * Tests ScanProgressWindow, a JUCE window that shows scan progress. It checks the title, colours
 * and fixed 440 by 180 size, the layout of the five content rows, how setProgress fills the
 * status, bar, percentage and count, and how cancel requests reach the owner. Parts finds the
 * children by index in their adding order, so the tests rely on that order. Button clicks arrive
 * through the message loop, so dispatchUntil pumps it in slices until a condition holds or a time
 * limit passes. The two display tests each skip unless a primary display is present or absent as
 * they need.
 */
#include "scan/ScanProgressWindow.h"

#include <gtest/gtest.h>

using ToviCommon::ScanProgressWindow;

namespace
{

// Slices of 20 ms up to a 2000 ms limit give at most 100 pumps of the message loop.
constexpr int kDispatchSliceMs = 20;
constexpr int kDispatchLimitMs = 2000;

// Both colours go into the constructor, and tests compare against these constants rather than
// repeating the numbers.
const juce::Colour kBackground { 0xff1a1a2e };
const juce::Colour kBarBackground { 0xff2a2a3a };

// The content's children, in the order they were added.
struct Parts
{
    // If the content is not a ContentComp or has other than five children, every pointer stays
    // null and complete() returns false, so tests stop at their ASSERT.
    explicit Parts (ScanProgressWindow& window)
        : content (dynamic_cast<ScanProgressWindow::ContentComp*> (window.getContentComponent()))
    {
        if (content == nullptr || content->getNumChildComponents() != 5)
            return;
        // dynamic_cast turns a child of the wrong type into null, which complete() also catches.
        status = dynamic_cast<juce::Label*> (content->getChildComponent (0));
        bar = dynamic_cast<juce::ProgressBar*> (content->getChildComponent (1));
        percent = dynamic_cast<juce::Label*> (content->getChildComponent (2));
        count = dynamic_cast<juce::Label*> (content->getChildComponent (3));
        cancel = dynamic_cast<juce::TextButton*> (content->getChildComponent (4));
    }

    bool complete() const { return status && bar && percent && count && cancel; }

    ScanProgressWindow::ContentComp* content = nullptr;
    juce::Label* status = nullptr;
    juce::ProgressBar* bar = nullptr;
    juce::Label* percent = nullptr;
    juce::Label* count = nullptr;
    juce::TextButton* cancel = nullptr;
};

bool dispatchUntil (const std::function<bool()>& done)
{
    // done is checked before each slice, so a condition that already holds returns at once without
    // pumping.
    for (int waited = 0; waited < kDispatchLimitMs && ! done(); waited += kDispatchSliceMs)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (kDispatchSliceMs);
    // Checked once more after the loop, so a condition met in the last slice still counts.
    return done();
}

void expectLabel (const juce::Label& label, float fontHeight, juce::uint32 colour,
                  juce::Justification justification, const juce::String& text)
{
    EXPECT_EQ (label.getFont().getHeight(), fontHeight) << text;
    EXPECT_FALSE (label.getFont().isBold() || label.getFont().isItalic()) << text;
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (colour)) << text;
    EXPECT_EQ (label.getJustificationType(), justification) << text;
    EXPECT_EQ (label.getText(), text);
}

} // namespace

TEST (ScanProgressWindow, StartsWithItsTitleLookAndTexts)
{
    ScanProgressWindow window (kBackground, kBarBackground);
    Parts parts (window);
    ASSERT_TRUE (parts.complete());

    EXPECT_EQ (window.getName(), "VST Plugin Scan");
    EXPECT_EQ (window.getBackgroundColour(), kBackground);
    EXPECT_NE (window.getCloseButton(), nullptr);
    EXPECT_EQ (window.getMinimiseButton(), nullptr);
    EXPECT_EQ (window.getMaximiseButton(), nullptr);
    EXPECT_FALSE (window.isUsingNativeTitleBar());
    EXPECT_FALSE (window.isResizable());
    EXPECT_TRUE (window.isAlwaysOnTop());
    EXPECT_EQ (window.getWidth(), 440);
    EXPECT_EQ (window.getHeight(), 180);
    EXPECT_FALSE (window.isCancelRequested());

    // Status is left-aligned, percentage right-aligned, and the count starts empty.
    expectLabel (*parts.status, 12.5f, 0xffaabbcc, juce::Justification::centredLeft, "Initialising...");
    expectLabel (*parts.percent, 13.0f, 0xff88ccff, juce::Justification::centredRight, "0%");
    expectLabel (*parts.count, 11.0f, 0xff667788, juce::Justification::centredLeft, "");
    EXPECT_EQ (parts.bar->findColour (juce::ProgressBar::backgroundColourId), kBarBackground);
    EXPECT_EQ (parts.bar->findColour (juce::ProgressBar::foregroundColourId), juce::Colour (0xff4a9eff));
    EXPECT_EQ (parts.cancel->getButtonText(), "Cancel");
    EXPECT_EQ (parts.cancel->findColour (juce::TextButton::buttonColourId), juce::Colour (0xff3a1e1e));
    EXPECT_EQ (parts.cancel->findColour (juce::TextButton::textColourOffId), juce::Colour (0xffff7777));
    EXPECT_EQ (parts.content->progress(), 0.0);

    for (auto* child : parts.content->getChildren())
        EXPECT_TRUE (child->isVisible());

    // The content fills what the title bar and the one-pixel border leave.
    const auto snapshot = parts.content->createComponentSnapshot (parts.content->getLocalBounds());
    EXPECT_EQ (snapshot.getPixelAt (2, 2), kBackground);
}

TEST (ScanProgressWindow, LaysOutTheRowsInsideItsMargins)
{
    ScanProgressWindow window (kBackground, kBarBackground);
    Parts parts (window);
    ASSERT_TRUE (parts.complete());

    // A 440 x 180 window leaves 438 x 152 to its content.
    ASSERT_EQ (parts.content->getBounds().getWidth(), 438);
    ASSERT_EQ (parts.content->getBounds().getHeight(), 152);
    // Margins are 18 at the sides and 14 at the top: 438 - 36 = 402 wide; bar and percentage share
    // a 22-high row with a 6-pixel gap, 344 + 6 + 52 = 402; the 110-wide button is centred at (438
    // - 110) / 2 = 164.
    EXPECT_EQ (parts.status->getBounds(), juce::Rectangle<int> (18, 14, 402, 28));
    EXPECT_EQ (parts.bar->getBounds(), juce::Rectangle<int> (18, 48, 344, 22));
    EXPECT_EQ (parts.percent->getBounds(), juce::Rectangle<int> (368, 48, 52, 22));
    EXPECT_EQ (parts.count->getBounds(), juce::Rectangle<int> (18, 76, 402, 20));
    EXPECT_EQ (parts.cancel->getBounds(), juce::Rectangle<int> (164, 109, 110, 28));

    // When there is less room, every row takes what is left.
    parts.content->setSize (100, 60);
    // Status gets 100 - 36 = 64 wide and the bar 64 - 52 - 6 = 6; heights stop at 0, and the
    // button keeps 110 wide, centred at (100 - 110) / 2 = -5.
    EXPECT_EQ (parts.status->getBounds(), juce::Rectangle<int> (18, 14, 64, 28));
    EXPECT_EQ (parts.bar->getBounds(), juce::Rectangle<int> (18, 46, 6, 0));
    EXPECT_EQ (parts.percent->getBounds(), juce::Rectangle<int> (30, 46, 52, 0));
    EXPECT_EQ (parts.count->getBounds(), juce::Rectangle<int> (18, 46, 64, 0));
    EXPECT_EQ (parts.cancel->getBounds(), juce::Rectangle<int> (-5, 32, 110, 28));
}

TEST (ScanProgressWindow, ProgressSetsTextsAndBar)
{
    const struct
    {
        int current, total;
        double progress;
        const char* percent;
        const char* count;
    } cases[] = {
        { 1, 3, 1.0 / 3.0, "33%", "1 / 3 files" },
        { 0, 0, -1.0, "", "" },
        { 3, 2, 1.5, "150%", "3 / 2 files" },
        { 1, 8, 0.125, "12%", "1 / 8 files" },     // a half goes to the even neighbour
        { 3, 8, 0.375, "38%", "3 / 8 files" },
        { 0, 5, 0.0, "0%", "0 / 5 files" },
        { 4, -1, -1.0, "", "" },
    };

    ScanProgressWindow window (kBackground, kBarBackground);
    Parts parts (window);
    ASSERT_TRUE (parts.complete());

    for (const auto& c : cases)
    {
        // The status text is shown as given, including a non-ASCII dash built from UTF-8.
        const auto text = juce::String::fromUTF8 ("Foo (found 3 sub-plugins...) — ") + juce::String (c.current);
        window.setProgress (text, c.current, c.total);

        EXPECT_EQ (parts.status->getText(), text);
        EXPECT_EQ (parts.content->progress(), c.progress) << c.current << "/" << c.total;
        EXPECT_EQ (parts.percent->getText(), c.percent) << c.current << "/" << c.total;
        EXPECT_EQ (parts.count->getText(), c.count) << c.current << "/" << c.total;
    }
}

TEST (ScanProgressWindow, EveryCancelRequestCallsTheOwnerAndTheWindowStays)
{
    ScanProgressWindow window (kBackground, kBarBackground);
    Parts parts (window);
    ASSERT_TRUE (parts.complete());
    const bool wasVisible = window.isVisible();
    int cancels = 0;
    window.onCancel = [&] { ++cancels; };

    // Each close press records the request and calls onCancel at once; the window is not closed.
    window.closeButtonPressed();
    window.closeButtonPressed();
    EXPECT_EQ (cancels, 2);
    EXPECT_TRUE (window.isCancelRequested());

    // A button click passes through the message loop, so the count is awaited rather than checked
    // at once.
    parts.cancel->triggerClick();
    EXPECT_TRUE (dispatchUntil ([&] { return cancels == 3; }));
    parts.cancel->triggerClick();
    EXPECT_TRUE (dispatchUntil ([&] { return cancels == 4; }));

    // The window keeps its visibility and content, and progress updates still reach it after
    // cancelling.
    EXPECT_EQ (window.isVisible(), wasVisible);
    EXPECT_EQ (window.getContentComponent(), parts.content);
    window.setProgress ("still here", 2, 4);
    EXPECT_EQ (parts.status->getText(), "still here");
}

TEST (ScanProgressWindow, WithoutACallbackACancelIsOnlyRecorded)
{
    ScanProgressWindow window (kBackground, kBarBackground);
    Parts parts (window);
    ASSERT_TRUE (parts.complete());

    // With onCancel empty, a click only sets the cancel flag.
    parts.cancel->triggerClick();
    EXPECT_TRUE (dispatchUntil ([&] { return window.isCancelRequested(); }));
    window.closeButtonPressed();
    EXPECT_TRUE (window.isCancelRequested());
}

TEST (ScanProgressWindow, GoesOnScreenCentredAndOnTopWhenThereIsADisplay)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        GTEST_SKIP() << "no display";

    ScanProgressWindow window (kBackground, kBarBackground);

    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isAlwaysOnTop());
    EXPECT_EQ (window.getWidth(), 440);
    EXPECT_EQ (window.getHeight(), 180);
    // The window's centre matches the centre of the primary display's user area.
    EXPECT_EQ (window.getBounds().getCentre(), display->userArea.getCentre());
}

TEST (ScanProgressWindow, StaysOffScreenWithoutADisplay)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        GTEST_SKIP() << "a display is present";

    ScanProgressWindow window (kBackground, kBarBackground);
    // Without a display the window stays off the desktop but still has its size.
    EXPECT_FALSE (window.isOnDesktop());
    EXPECT_EQ (window.getWidth(), 440);
    EXPECT_EQ (window.getHeight(), 180);
}

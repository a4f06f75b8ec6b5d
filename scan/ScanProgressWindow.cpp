/*
 * Builds the scan's progress window and keeps it in step with the scan. The constructor hands a
 * ContentComp to the window as owned content and puts the window on screen. setProgress passes
 * each update down to that content, and both the Cancel button and the close button end in
 * requestCancel, which sets the atomic flag before calling onCancel. The content lays its five
 * children out in rows inside a margin and turns current and total into the bar's fraction and the
 * two labels.
 */
#include "scan/ScanProgressWindow.h"

#include <cmath>

namespace ToviCommon
{

namespace
{

constexpr int kWindowWidth = 440;
constexpr int kWindowHeight = 180;

const juce::Colour kBarForeground { 0xff4a9eff };
const juce::Colour kStatusText { 0xffaabbcc };
const juce::Colour kPercentText { 0xff88ccff };
const juce::Colour kCountText { 0xff667788 };
const juce::Colour kCancelButton { 0xff3a1e1e };
const juce::Colour kCancelText { 0xffff7777 };

// Sets one label's font, colour, justification and text; the text is set without notification, so
// no listener fires while the window is being built.
void styleLabel (juce::Label& label, float fontHeight, juce::Colour colour,
                 juce::Justification justification, const juce::String& text)
{
    label.setFont (juce::Font (fontHeight));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (justification);
    label.setText (text, juce::dontSendNotification);
}

} // namespace

bool ScanProgressWindow::putOnScreen (juce::DocumentWindow& window, int width, int height)
{
    // With no primary display the window still takes its size, but it is never added to the
    // desktop or made visible.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        window.setSize (width, height);
        return false;
    }

    // Sized and centred first, then given a peer by addToDesktop, then made visible.
    window.centreWithSize (width, height);
    window.addToDesktop();
    window.setVisible (true);
    return true;
}

ScanProgressWindow::ScanProgressWindow (juce::Colour background, juce::Colour barBackground)
    : juce::DocumentWindow ("VST Plugin Scan", background, juce::DocumentWindow::closeButton, false)
{
    setUsingNativeTitleBar (false);

    // The content gets its fixed size before setContentOwned, whose second argument makes the
    // window resize to fit it; the window takes over the released pointer.
    auto content = std::make_unique<ContentComp> (*this, background, barBackground);
    content->setSize (kWindowWidth, kWindowHeight);
    setContentOwned (content.release(), true);

    setResizable (false, false);
    setAlwaysOnTop (true);

    // The result is not needed here: a window that is not on screen still takes updates and cancel
    // requests.
    putOnScreen (*this, kWindowWidth, kWindowHeight);
}

ScanProgressWindow::~ScanProgressWindow() = default;

void ScanProgressWindow::setProgress (const juce::String& text, int current, int total)
{
    // The cast yields null if the content has been replaced or cleared, and the update is then
    // dropped.
    if (auto* content = dynamic_cast<ContentComp*> (getContentComponent()))
        content->showProgress (text, current, total);
}

void ScanProgressWindow::closeButtonPressed()
{
    requestCancel();
}

bool ScanProgressWindow::isCancelRequested() const noexcept
{
    return cancelRequested_.load();
}

void ScanProgressWindow::requestCancel()
{
    // The flag is set before onCancel runs, so onCancel already finds isCancelRequested true.
    cancelRequested_.store (true);

    // An empty onCancel is skipped; a repeated request stores true again and calls onCancel again.
    if (onCancel)
        onCancel();
}

// owner_ is a reference, so the content must not outlive the window that owns it.
ScanProgressWindow::ContentComp::ContentComp (ScanProgressWindow& owner, juce::Colour background,
                                              juce::Colour barBackground)
    : owner_ (owner), background_ (background)
{
    styleLabel (statusLabel_, 12.5f, kStatusText, juce::Justification::centredLeft, "Initialising...");
    styleLabel (percentLabel_, 13.0f, kPercentText, juce::Justification::centredRight, "0%");
    styleLabel (countLabel_, 11.0f, kCountText, juce::Justification::centredLeft, {});

    // Only the bar's background colour comes from the caller; its foreground and all the text
    // colours are fixed.
    progressBar_.setColour (juce::ProgressBar::backgroundColourId, barBackground);
    progressBar_.setColour (juce::ProgressBar::foregroundColourId, kBarForeground);

    cancelButton_.setButtonText ("Cancel");
    cancelButton_.setColour (juce::TextButton::buttonColourId, kCancelButton);
    cancelButton_.setColour (juce::TextButton::textColourOffId, kCancelText);
    cancelButton_.setColour (juce::TextButton::textColourOnId, kCancelText);
    // Removed again in the destructor.
    cancelButton_.addListener (this);

    addAndMakeVisible (statusLabel_);
    addAndMakeVisible (progressBar_);
    addAndMakeVisible (percentLabel_);
    addAndMakeVisible (countLabel_);
    addAndMakeVisible (cancelButton_);
}

ScanProgressWindow::ContentComp::~ContentComp()
{
    cancelButton_.removeListener (this);
}

void ScanProgressWindow::ContentComp::paint (juce::Graphics& g)
{
    g.fillAll (background_);
}

void ScanProgressWindow::ContentComp::resized()
{
    // For the 440 by 180 content, an 18 px side and 14 px top and bottom margin leaves 404 by 152;
    // the rows take 28 + 6 + 22 + 6 + 20 + 12 + 30 = 124 px of it, so 28 px stay empty at the
    // bottom.
    auto inner = getLocalBounds().reduced (18, 14);

    statusLabel_.setBounds (inner.removeFromTop (28));
    inner.removeFromTop (6);

    auto barRow = inner.removeFromTop (22);
    // The percentage takes the row's right 52 px, a 6 px gap follows, and the bar gets the
    // remaining 346 px.
    percentLabel_.setBounds (barRow.removeFromRight (52));
    barRow.removeFromRight (6);
    progressBar_.setBounds (barRow);

    inner.removeFromTop (6);
    countLabel_.setBounds (inner.removeFromTop (20));
    inner.removeFromTop (12);

    const auto buttonRow = inner.removeFromTop (30);
    // The 110 by 28 button is centred in its 30 px row: in the 404 px row it starts 147 px in and
    // 1 px down.
    cancelButton_.setBounds (buttonRow.getX() + (buttonRow.getWidth() - 110) / 2,
                             buttonRow.getY() + (buttonRow.getHeight() - 28) / 2,
                             110, 28);
}

void ScanProgressWindow::ContentComp::showProgress (const juce::String& text, int current, int total)
{
    statusLabel_.setText (text, juce::dontSendNotification);

    // A total of zero or less makes the bar indeterminate; current is not checked against total,
    // so a current above total gives a fraction over 1 and a percentage over 100.
    if (total > 0)
    {
        // Example: 1 of 3 gives 0.333…, shown as 33%; 1 of 8 gives exactly 12.5, shown as 12%.
        progress_ = static_cast<double> (current) / static_cast<double> (total);
        // nearbyint rounds a half to the even neighbour; 64 bits hold any
        // ratio of two ints times 100.
        const auto percent = static_cast<juce::int64> (std::nearbyint (progress_ * 100.0));
        percentLabel_.setText (juce::String (percent) + "%", juce::dontSendNotification);
        countLabel_.setText (juce::String (current) + " / " + juce::String (total) + " files",
                             juce::dontSendNotification);
    }
    else
    {
        // A negative value is what juce::ProgressBar draws as a moving, indeterminate bar.
        progress_ = -1.0;
        percentLabel_.setText ({}, juce::dontSendNotification);
        countLabel_.setText ({}, juce::dontSendNotification);
    }

    // Asks for a redraw now instead of waiting for the bar's own timer to notice the new value.
    progressBar_.repaint();
}

void ScanProgressWindow::ContentComp::buttonClicked (juce::Button*)
{
    // The Cancel button takes the same path as the close button.
    owner_.requestCancel();
}

} // namespace ToviCommon

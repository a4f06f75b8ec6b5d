#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

namespace ToviCommon
{

// The window a full scan shows for the whole of its first pass: a status
// line, a progress bar with its percentage, a file count and a Cancel button.
// It keeps no scan state: the scan feeds it through setProgress and deletes
// it when the pass ends. A cancel request (the close button or Cancel) sets
// the flag and calls onCancel every time; the window stays open.
// Message thread only, but for isCancelRequested.
class ScanProgressWindow : public juce::DocumentWindow
{
public:
    // Builds the window and shows it centred, always on top. Without any
    // display (a headless machine) it is built complete but not put on
    // screen, as the framework cannot place a window there.
    ScanProgressWindow (juce::Colour background, juce::Colour barBackground);
    ~ScanProgressWindow() override;

    // Status text, and the bar, percentage and "current / total files" when
    // total > 0; otherwise an indeterminate bar and empty labels.
    void setProgress (const juce::String& text, int current, int total);

    void closeButtonPressed() override;

    // Any thread.
    bool isCancelRequested() const noexcept;

    // Shows a scan's window centred at the size, always on top if it asked
    // to be; without any display (a headless machine) only sizes it, as the
    // framework cannot place a window there. Returns whether it is shown.
    static bool putOnScreen (juce::DocumentWindow& window, int width, int height);

    // Assigned by the owner; called on the message thread on each cancel
    // request, and must not block it.
    std::function<void()> onCancel;

    class ContentComp;

private:
    void requestCancel();

    // Written on the message thread, read by the scan's pass thread; it only
    // ever goes from false to true and guards no other data, so the default
    // ordering is all it needs.
    std::atomic<bool> cancelRequested_ { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScanProgressWindow)
};

// The window's content. Its children, in the order they are added: status
// label, progress bar, percent label, count label, Cancel button.
class ScanProgressWindow::ContentComp final : public juce::Component,
                                              private juce::Button::Listener
{
public:
    ContentComp (ScanProgressWindow& owner, juce::Colour background, juce::Colour barBackground);
    ~ContentComp() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void showProgress (const juce::String& text, int current, int total);

    // What the bar shows: 0 to 1 (not clamped above), or -1 when indeterminate.
    double progress() const noexcept { return progress_; }

private:
    void buttonClicked (juce::Button*) override;

    // The bar reads progress_ by reference from its own timer.
    double progress_ = 0.0;
    juce::ProgressBar progressBar_ { progress_ };
    juce::Label statusLabel_;
    juce::Label countLabel_;
    juce::Label percentLabel_;
    juce::TextButton cancelButton_;
    ScanProgressWindow& owner_;
    juce::Colour background_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContentComp)
};

} // namespace ToviCommon

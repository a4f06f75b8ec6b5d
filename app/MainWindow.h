#pragma once

#include "app/ToviServerApplication.h"

// The server's one window. It owns its content, the server object, and
// deletes it with itself. Fixed size, centred, native title bar. Message
// thread only.
class ToviServerApplication::MainWindow final : public juce::DocumentWindow
{
public:
    static constexpr juce::uint32 kBackgroundArgb = 0xFF1A1A2E;

    // Builds the server object (which starts the server) while the window is
    // still hidden, then shows the window.
    explicit MainWindow (const juce::String& title);
    ~MainWindow() override;

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE (MainWindow)
};

#pragma once

#include "platform/QuitSignals.h"
#include "scan/ScannerModeRunner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The application object: chooses the mode from the command line once and
// owns what that mode needs. In the window mode it owns the main window,
// whose content is the server object; deleting the window at shut-down stops
// the whole server in order.
//
// Message thread only (the process's main thread).
class ToviServerApplication final : public juce::JUCEApplication
{
public:
    class MainWindow;

    // A chain-snapshot flush at shut-down slower than this is reported.
    static constexpr double kSvrShutdownFlushWarnMs = 500.0;

    ToviServerApplication();
    ~ToviServerApplication() override;

    // Also the name under which JUCE keys its single-instance lock.
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    // Reads the argument list itself; the joined command line is ignored.
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    // A second start hands its command line over; the running server ignores it.
    void anotherInstanceStarted (const juce::String& commandLine) override;

    // The close button, SIGINT, SIGTERM and the system's quit request all end
    // the message loop here; shutdown follows.
    void systemRequestedQuit() override;

private:
    [[noreturn]] void runSelfChecks();
    void startChildScan();
    void openMainWindow();
    // Writes a chain change still waiting for its quiet time, before the
    // server object (and with it the chain query) goes away.
    void flushChainSnapshot();
    void finishChildScan();

    std::unique_ptr<tovi::platform::QuitSignals> quitSignals_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::shared_ptr<ToviCommon::ScannerModeRunner> scannerRunner_;
};

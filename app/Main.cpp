#include "scan/ScanChildCommandLine.h"
#include "scan/ScannerModeRunner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

// The application object. It grows into the three command-line modes and the
// server window; for now it answers "--run-tests" with an empty suite and
// runs the child scanning mode ("--scan-plugin").
class ToviServerApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "ToviServer"; }
    const juce::String getApplicationVersion() override { return "1.2.3.2"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        // Whole arguments, compared exactly: nothing is split or joined.
        const auto arguments = getCommandLineParameterArray();

        if (arguments.contains ("--run-tests"))
        {
            setApplicationReturnValue (0);
            quit();
            return;
        }

        if (const auto childScan = ToviCommon::ScanChildCommandLine::parse (arguments))
        {
            // No window and no server: the runner stops the message loop itself.
            auto runner = std::make_shared<ToviCommon::ScannerModeRunner> (childScan->pluginPath, childScan->resultFile);
            runner->startScanning();
            scannerRunner_ = std::move (runner);
        }
    }

    void shutdown() override
    {
        if (scannerRunner_ != nullptr)
            finishChildScan();
    }

private:
    // The message loop has stopped, so the result lines are out. A scan thread
    // still inside a plug-in would keep running into the static destructors
    // (and the plug-in's module unloading) of a normal exit, so the process
    // then ends at once, with the status 0 that every child scan ends with.
    void finishChildScan()
    {
        const bool scanThreadDone = scannerRunner_->waitUntilScanThreadDone (ToviCommon::ScannerModeRunner::kScannerShutdownWaitMs);
        scannerRunner_->stopTimer();
        scannerRunner_.reset();

        if (! scanThreadDone)
        {
            std::fflush (nullptr);
            _exit (0);
        }
    }

    std::shared_ptr<ToviCommon::ScannerModeRunner> scannerRunner_;
};

START_JUCE_APPLICATION (ToviServerApplication)

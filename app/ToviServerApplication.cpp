#include "app/ToviServerApplication.h"

#include "app/LaunchMode.h"
#include "app/MainWindow.h"
#include "app/TestRunner.h"
#include "diagnostics/PatchLogger.h"
#include "diagnostics/ServerLog.h"
#include "scan/ScanChildCommandLine.h"
#include "server/ServerIdentity.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

ToviServerApplication::ToviServerApplication() = default;

ToviServerApplication::~ToviServerApplication() = default;

const juce::String ToviServerApplication::getApplicationName()
{
    return tovi::kApplicationName;
}

const juce::String ToviServerApplication::getApplicationVersion()
{
    return tovi::kServerVersion;
}

bool ToviServerApplication::moreThanOneInstanceAllowed()
{
    return ! tovi::singleInstanceRuleApplies (getCommandLineParameterArray());
}

void ToviServerApplication::initialise (const juce::String&)
{
    switch (tovi::chooseLaunchMode (getCommandLineParameterArray()))
    {
        case tovi::LaunchMode::selfCheck: runSelfChecks();
        case tovi::LaunchMode::childScan: startChildScan(); return;
        case tovi::LaunchMode::window:    openMainWindow(); return;
    }
}

void ToviServerApplication::runSelfChecks()
{
    const int failures = ToviTests::runAllTests();
    setApplicationReturnValue (failures);

    // Ends here, before any window, server or logger exists; static objects
    // are destroyed as in any normal exit.
    std::exit (ToviTests::exitStatusFor (failures));
}

void ToviServerApplication::startChildScan()
{
    // The launch mode is only chosen when the command line parses.
    const auto childScan = *ToviCommon::ScanChildCommandLine::parse (getCommandLineParameterArray());

    // No window and no server: the runner stops the message loop itself.
    auto runner = std::make_shared<ToviCommon::ScannerModeRunner> (childScan.pluginPath, childScan.resultFile);
    runner->startScanning();
    scannerRunner_ = std::move (runner);
}

void ToviServerApplication::openMainWindow()
{
    quitSignals_ = std::make_unique<tovi::platform::QuitSignals> ([this] { systemRequestedQuit(); });

    // Touching the user's folders once at start makes a system that guards
    // them ask for access now rather than in the middle of a session. The
    // lists themselves are not needed.
    for (const auto& folder : { juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                juce::File::getSpecialLocation (juce::File::userDesktopDirectory),
                                juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads") })
        folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");

    mainWindow_ = std::make_unique<MainWindow> (getApplicationName());
}

void ToviServerApplication::shutdown()
{
    flushChainSnapshot();

    if (scannerRunner_ != nullptr)
        finishChildScan();

    mainWindow_.reset();
}

void ToviServerApplication::finishChildScan()
{
    // The message loop has stopped, so the result lines are out. A scan
    // thread still inside a plug-in would keep running into the static
    // destructors (and the plug-in's module unloading) of a normal exit, so
    // the process then ends at once, with the status 0 that every child scan
    // ends with.
    const bool scanThreadDone = scannerRunner_->waitUntilScanThreadDone (ToviCommon::ScannerModeRunner::kScannerShutdownWaitMs);
    scannerRunner_->stopTimer();
    scannerRunner_.reset();

    if (! scanThreadDone)
    {
        std::fflush (nullptr);
        _exit (0);
    }
}

void ToviServerApplication::flushChainSnapshot()
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    ToviPatch::PatchLogger::flushPendingChainSnapshot();
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - startMs;

    if (elapsedMs > kSvrShutdownFlushWarnMs)
        toviServerLog (juce::String ("[SHUTDOWN-WARN][server] buildSha=0x") + ToviPatch::kBuildShaHex
                       + " C9 flush took " + juce::String (elapsedMs, 1) + "ms");
}

void ToviServerApplication::anotherInstanceStarted (const juce::String&)
{
}

void ToviServerApplication::systemRequestedQuit()
{
    juce::MessageManager::getInstance()->stopDispatchLoop();
}

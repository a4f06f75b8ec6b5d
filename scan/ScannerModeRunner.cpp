/*
 * Runs a one-file child scan in three stages. startScanning picks a format and starts a thread
 * that fills found_ under lock_ and then sets done_. The 50 ms timer reports each newly found
 * description with a running count and checks the two limits, and finish writes the final lines
 * and stops the message loop. Lines go one by one to standard output or are collected in
 * pendingLines_ and written once by finalFlush; emittedCount_ marks how many entries of found_ are
 * already reported, so each description is emitted once.
 */
#include "scan/ScannerModeRunner.h"

#include "platform/PluginModuleLock.h"
#include "platform/ThreadLauncher.h"
#include "scan/PluginFormats.h"
#include "scan/ScanResultFile.h"
#include "scan/ScanResultLines.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace ToviCommon
{

ScannerModeRunner::ScannerModeRunner (const juce::String& pluginPath, const juce::String& resultFile)
    : pluginPath_ (pluginPath),
      resultFile_ (resultFile),
      useResultFile_ (resultFile.isNotEmpty()),
      startMs_ (juce::Time::getMillisecondCounter()),
      lastProgressMs_ (startMs_)
{
    addPluginFormats (formatManager_);
}

ScannerModeRunner::~ScannerModeRunner() = default;

void ScannerModeRunner::startScanning()
{
    // The first format that claims the path wins; format 0 is used when none does.
    auto* format = formatManager_.getFormat (0);

    for (auto* candidate : formatManager_.getFormats())
    {
        if (candidate->fileMightContainThisPluginType (pluginPath_))
        {
            format = candidate;
            break;
        }
    }

    // Should the launch fail, no description ever arrives and the stall limit
    // ends the run.
    juce::Thread::launch ([self = shared_from_this(), format]
    {
        tovi::platform::nameCurrentThread ("ToviChildScan");

        juce::OwnedArray<juce::PluginDescription> results;
        {
            // The copies reach found_ in one locked step after the plug-in call returns, so the
            // timer sees either none or all of this file's descriptions.
            const std::lock_guard moduleLock (tovi::platform::pluginModuleLock());
            format->findAllTypesForFile (results, self->pluginPath_);
        }
        {
            const juce::ScopedLock sl (self->lock_);

            // Copies are needed because results deletes its descriptions when it leaves scope.
            for (auto* description : results)
                self->found_.add (new juce::PluginDescription (*description));
        }
        self->done_.store (true, std::memory_order_release);
    });

    startTimer (kScannerTimerMs);
}

bool ScannerModeRunner::waitUntilScanThreadDone (int timeoutMs) const
{
    const auto start = juce::Time::getMillisecondCounter();

    while (! isScanThreadDone())
    {
        // Unsigned subtraction keeps the elapsed time right across a wrap of the millisecond
        // counter; a timeoutMs of zero returns false at once unless the thread is already done.
        if (juce::Time::getMillisecondCounter() - start >= static_cast<juce::uint32> (timeoutMs))
            return false;

        juce::Thread::sleep (kScannerShutdownPollMs);
    }

    return true;
}

void ScannerModeRunner::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();

    // Checked first, so it ends the run even while descriptions keep arriving; the reason reports
    // 60 s.
    if (now - startMs_ > kScannerAbsoluteTimeoutMs)
    {
        finish (ScanResultLines::absoluteTimeoutReason (static_cast<int> (kScannerAbsoluteTimeoutMs / 1000), pluginPath_));
        return;
    }

    {
        const juce::ScopedLock sl (lock_);

        // New entries count as progress and reset the stall clock; the SUB line carries the total
        // so far, e.g. 3 after two earlier descriptions and one new one.
        if (found_.size() > emittedCount_)
        {
            lastProgressMs_ = now;
            emitUnreportedDescriptions();
            emit (ScanResultLines::subLine (found_.size()));
        }
    }

    const bool scanDone = isScanThreadDone();

    // The stall limit applies only while the thread is still running: 30 s without a new
    // description.
    if (! scanDone && now - lastProgressMs_ > kScannerStallTimeoutMs)
    {
        finish (ScanResultLines::stallTimeoutReason (static_cast<int> (kScannerStallTimeoutMs / 1000), pluginPath_));
        return;
    }

    if (scanDone)
        finish ({});
}

void ScannerModeRunner::finish (const juce::String& warnReason)
{
    // Stopped before any final line, so that no second finish can follow.
    stopTimer();

    const juce::ScopedLock sl (lock_);
    // DONE carries found_.size(), which still counts descriptions whose DESC line came out empty
    // and was not emitted.
    emitUnreportedDescriptions();
    emit (ScanResultLines::doneLine (found_.size()));

    // WARN follows DONE only for a forced finish; a normal one passes an empty reason.
    if (warnReason.isNotEmpty())
        emit (ScanResultLines::warnLine (warnReason));

    finalFlush();
    // After a forced finish the scan thread may still be inside the plug-in when the loop stops.
    juce::MessageManager::getInstance()->stopDispatchLoop();
}

void ScannerModeRunner::emitUnreportedDescriptions()
{
    for (; emittedCount_ < found_.size(); ++emittedCount_)
    {
        const auto line = ScanResultLines::descLine (*found_[emittedCount_]);

        if (line.isNotEmpty())
            emit (line);
    }
}

void ScannerModeRunner::emit (const juce::String& line)
{
    if (useResultFile_)
    {
        // In result-file mode nothing reaches standard output; the lines wait for finalFlush.
        pendingLines_.add (line);
        return;
    }

    const auto* utf8 = line.toRawUTF8();
    // Each line is flushed at once, so the reader already holds it if the plug-in later takes this
    // process down.
    std::fwrite (utf8, 1, std::strlen (utf8), stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}

// A relative result path is resolved against the current working directory.
void ScannerModeRunner::finalFlush()
{
    // A result file that cannot be written stays absent: the server then
    // counts the scan as failed.
    if (useResultFile_)
        ScanResultFile::write (juce::File::getCurrentWorkingDirectory().getChildFile (resultFile_), pendingLines_);
}

} // namespace ToviCommon

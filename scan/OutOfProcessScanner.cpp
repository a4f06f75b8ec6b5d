#include "scan/OutOfProcessScanner.h"

#include "platform/RunningExecutable.h"
#include "scan/ScanChildCommandLine.h"
#include "scan/ScanResultLines.h"

namespace ToviCommon
{

namespace
{

// A fresh result file name in the temporary folder. The generator belongs to
// the calling thread, so concurrent scans need no lock and still do not collide.
juce::File newResultFile()
{
    thread_local juce::Random random = []
    {
        juce::Random seeded;
        seeded.setSeedRandomly();
        return seeded;
    }();

    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("tovi_svr_scan_" + juce::String (random.nextInt64()) + ".txt");
}

// The progress count is only displayed: no ordering with other data is needed.
void setFound (std::atomic<int>& found, int value)
{
    found.store (value, std::memory_order_relaxed);
}

void killAndReap (juce::ChildProcess& child, int waitMs)
{
    child.kill();
    child.waitForProcessToFinish (waitMs);
}

} // namespace

bool OOPScanResult::allowsInProcessFallback() const noexcept
{
    return failed && types.isEmpty() && end != ChildScanEnd::crashed;
}

OutOfProcessScanner::OutOfProcessScanner()
    : OutOfProcessScanner (tovi::platform::runningExecutable(), Limits {})
{
}

OutOfProcessScanner::OutOfProcessScanner (juce::File scannerExecutable, Limits limits)
    : scannerExecutable_ (std::move (scannerExecutable)), limits_ (limits)
{
}

OOPScanResult OutOfProcessScanner::scan (const juce::String& path,
                                         std::atomic<int>& found,
                                         std::function<bool()> shouldCancel) const
{
    OOPScanResult result;
    setFound (found, 0);

    const auto resultFile = newResultFile();
    juce::ChildProcess child;

    // No stream flags: the child's standard output and error go to /dev/null,
    // so a plug-in that prints a lot can never block on a full pipe.
    if (! child.start (ScanChildCommandLine::buildArguments (scannerExecutable_, path, resultFile), 0))
    {
        result.failed = true;
        return result;
    }

    const auto start = juce::Time::getMillisecondCounter();

    for (;;)
    {
        // An exit is looked at before a cancel, so that a child that has just
        // finished still delivers its result.
        if (! child.isRunning())
            break;

        if (shouldCancel != nullptr && shouldCancel())
        {
            killAndReap (child, limits_.killWaitMs);
            resultFile.deleteFile();
            result.end = ChildScanEnd::cancelled;
            return result;
        }

        if (juce::Time::getMillisecondCounter() - start > limits_.childTimeoutMs)
        {
            killAndReap (child, limits_.killWaitMs);
            result.failed = true;
            result.end = ChildScanEnd::timedOut;

            // Whatever descriptions a result file holds are taken; the child
            // only ever writes it whole.
            if (resultFile.existsAsFile())
            {
                auto parsed = ScanResultLines::parse (resultFile.loadFileAsString(), ScanResultLines::Reading::descriptionsOnly);
                result.types.swapWith (parsed.types);
                result.failed = result.types.isEmpty();
                resultFile.deleteFile();
            }

            return result;
        }

        juce::Thread::sleep (limits_.pollMs);
    }

    // JUCE reports exit status 0 for a child that a signal ended, and the
    // child scanning mode itself always exits with 0: a child without its
    // "DONE:" line and with status 0 may have crashed. A non-zero status can
    // only come from an exit that the child made by itself.
    const auto endWithoutDone = child.getExitCode() != 0 ? ChildScanEnd::endedWithoutResult
                                                         : ChildScanEnd::crashed;

    if (! resultFile.existsAsFile())
    {
        result.failed = true;
        result.end = endWithoutDone;
        return result;
    }

    auto parsed = ScanResultLines::parse (resultFile.loadFileAsString(), ScanResultLines::Reading::everyLine);
    resultFile.deleteFile();

    result.types.swapWith (parsed.types);
    result.failed = ! parsed.complete;
    result.end = parsed.complete ? ChildScanEnd::completed : endWithoutDone;
    setFound (found, result.types.size());
    return result;
}

} // namespace ToviCommon

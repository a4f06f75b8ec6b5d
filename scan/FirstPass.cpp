#include "scan/FirstPass.h"

#include "diagnostics/ServerLog.h"
#include "scan/PluginScanner.h"

#include <atomic>
#include <memory>

namespace ToviCommon
{

namespace
{

// What one file's child-scan worker shares with the pass thread. The worker
// writes result and then sets done (release); the pass reads result only
// after it has seen done (acquire). found is only displayed.
struct OOPScanJob
{
    OOPScanResult result;
    std::atomic<int> found { 0 };
    std::atomic<bool> done { false };
};

template <typename Function, typename... Args>
void tell (const Function& function, Args&&... args)
{
    if (function != nullptr)
        function (std::forward<Args> (args)...);
}

} // namespace

FirstPass::FirstPass() : FirstPass (OutOfProcessScanner(), InProcessScanFallback(), Limits {})
{
}

FirstPass::FirstPass (OutOfProcessScanner scanner, InProcessScanFallback fallback, Limits limits, ThreadLaunch launch)
    : scanner_ (std::move (scanner)), fallback_ (std::move (fallback)), limits_ (limits), launch_ (std::move (launch))
{
}

bool FirstPass::isShellFile (const juce::String& path)
{
    return PluginScanner::isWavesPlugin (path) || path.containsIgnoreCase ("Waves");
}

void FirstPass::split (const juce::StringArray& paths, juce::StringArray& firstPassFiles, juce::StringArray& shellFiles)
{
    for (const auto& path : paths)
        (isShellFile (path) ? shellFiles : firstPassFiles).add (path);
}

juce::String FirstPass::statusText (const juce::String& stem, int found, int dots)
{
    const auto dotText = juce::String::repeatedString (".", dots);

    if (found > 0)
        return stem + " (found " + juce::String (found) + " sub-plugins" + dotText + ")";

    return stem + " (processing" + dotText + ")";
}

juce::String FirstPass::typeText (const juce::String& stem, const juce::String& name, int index, int count)
{
    return stem + "~" + name + ".vst3 (" + juce::String (index) + "/" + juce::String (count) + ")";
}

FirstPass::Outcome FirstPass::run (const juce::StringArray& files, const juce::StringArray& shellFiles,
                                   const std::function<bool()>& shouldStop, const Listener& listener) const
{
    Outcome outcome;
    outcome.shellFiles = shellFiles;

    const int total = files.size();

    const auto accept = [&] (int current, const juce::String& stem, const juce::Array<juce::PluginDescription>& found)
    {
        for (int j = 0; j < found.size(); ++j)
        {
            outcome.results.add (found.getReference (j));
            tell (listener.typeFound, current, total, typeText (stem, found.getReference (j).name, j + 1, found.size()));
        }
    };

    for (int index = 0; index < total; ++index)
    {
        if (shouldStop())
            break;

        const auto& path = files[index];
        const int current = index + 1;
        const auto stem = juce::File (path).getFileNameWithoutExtension();

        tell (listener.fileStarted, current, total, stem);

        const auto job = std::make_shared<OOPScanJob>();
        const bool launched = launch_ ([job, scanner = scanner_, path, shouldStop]
        {
            if (! shouldStop())
                job->result = scanner.scan (path, job->found, shouldStop);

            job->done.store (true, std::memory_order_release);
        });

        // The file was never scanned, so nothing says that the plug-in is
        // safe to load inside the server: it fails without a fallback.
        if (! launched)
        {
            toviServerLog ("OOP scan worker not started for: " + stem);
            tell (listener.fileFailed, stem, path);
            ++outcome.failedCount;
            continue;
        }

        const auto start = juce::Time::getMillisecondCounter();
        bool watchdogFired = false;

        for (int tick = 0; ! job->done.load (std::memory_order_acquire) && ! shouldStop(); ++tick)
        {
            if (juce::Time::getMillisecondCounter() - start > limits_.watchdogMs)
            {
                toviServerLog ("OOP scan watchdog timeout for: " + stem);
                watchdogFired = true;
                break;
            }

            if (tick % kProgressEveryTicks == 0)
            {
                const int dots = (tick / kProgressEveryTicks) % kMaxDots + 1;
                tell (listener.fileProgress, current, total, statusText (stem, job->found.load(), dots));
            }

            juce::Thread::sleep (limits_.tickMs);
        }

        if (shouldStop())
            break;

        // Abandoned: the worker and its child go on alone, and the file counts
        // for nothing.
        if (watchdogFired && ! job->done.load (std::memory_order_acquire))
            continue;

        const auto& result = job->result;

        // Descriptions of a child that did not finish are not trusted.
        if (result.failed && ! result.types.isEmpty())
            continue;

        if (! result.failed)
        {
            juce::Array<juce::PluginDescription> found;
            for (const auto* description : result.types)
                found.add (*description);

            accept (current, stem, found);
            continue;
        }

        // A bundle whose child failed may show itself a shell file now.
        if (isShellFile (path))
        {
            outcome.shellFiles.add (path);
            continue;
        }

        // A plug-in that brought its child down would bring the server down
        // with it: it gets no second try.
        const auto fallbackFound = result.allowsInProcessFallback() ? fallback_.scan (path, shouldStop)
                                                                    : juce::Array<juce::PluginDescription>();

        if (! fallbackFound.isEmpty())
        {
            accept (current, stem, fallbackFound);
            continue;
        }

        tell (listener.fileFailed, stem, path);
        ++outcome.failedCount;
    }

    outcome.cancelled = shouldStop();
    return outcome;
}

} // namespace ToviCommon

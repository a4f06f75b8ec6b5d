#include "scan/InProcessScanFallback.h"

#include "platform/PluginModuleLock.h"
#include "platform/ThreadLauncher.h"
#include "scan/PluginFormats.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace ToviCommon
{

namespace
{

// What one in-process scan worker shares with the waiting thread. The worker
// writes results and then sets done (release); the waiting thread reads
// results only after it has seen done (acquire). The formats share keeps the
// format the worker uses alive however long the worker takes.
struct InProcessScanJob
{
    juce::OwnedArray<juce::PluginDescription> results;
    std::atomic<bool> done { false };
    std::shared_ptr<juce::AudioPluginFormatManager> formats;
};

// Only counted, never used to publish data.
std::atomic<int> workersRunning { 0 };

// The module lock as the waiting thread holds it for a worker: released when
// the worker returns, or once the hold has lasted holdMs.
class ModuleHold
{
public:
    explicit ModuleHold (juce::uint32 holdMsToUse)
        : lock_ (tovi::platform::pluginModuleLock()), start_ (juce::Time::getMillisecondCounter()), holdMs_ (holdMsToUse)
    {
    }

    void releaseIfDue (const InProcessScanJob& job)
    {
        if (lock_.owns_lock()
            && (job.done.load (std::memory_order_acquire) || juce::Time::getMillisecondCounter() - start_ > holdMs_))
            lock_.unlock();
    }

private:
    std::unique_lock<std::recursive_mutex> lock_;
    juce::uint32 start_;
    juce::uint32 holdMs_;
};

bool waitForJob (const InProcessScanJob& job, juce::uint32 limitMs, int pollMs,
                 const std::function<bool()>& shouldStop, ModuleHold& hold)
{
    const auto start = juce::Time::getMillisecondCounter();

    for (;;)
    {
        hold.releaseIfDue (job);

        if (job.done.load (std::memory_order_acquire))
            return true;

        if (shouldStop != nullptr && shouldStop())
            return false;

        if (juce::Time::getMillisecondCounter() - start > limitMs)
            return false;

        juce::Thread::sleep (pollMs);
    }
}

// Worker thread. Exceptions stop at the plug-in boundary: what the format
// found before one was thrown is dropped.
void scanOnWorker (juce::AudioPluginFormat& format, InProcessScanJob& job, const juce::String& path)
{
    try
    {
        format.findAllTypesForFile (job.results, path);
    }
    catch (...)
    {
        job.results.clear();
    }
}

} // namespace

InProcessScanFallback::InProcessScanFallback() : InProcessScanFallback (Limits {})
{
}

InProcessScanFallback::InProcessScanFallback (Limits limits) : limits_ (limits)
{
}

juce::Array<juce::PluginDescription> InProcessScanFallback::scan (const juce::String& path,
                                                                  const std::function<bool()>& shouldStop) const
{
    // A manager of its own, not the server's: abandoned workers may go on
    // using its formats after this call has returned.
    auto formats = std::make_shared<juce::AudioPluginFormatManager>();
    addPluginFormats (*formats);

    juce::Array<juce::PluginDescription> accepted;

    for (auto* format : formats->getFormats())
    {
        if (! format->fileMightContainThisPluginType (path))
            continue;

        auto job = std::make_shared<InProcessScanJob>();
        job->formats = formats;

        ModuleHold hold (limits_.moduleHoldMs);
        workersRunning.fetch_add (1);

        const bool launched = juce::Thread::launch ([job, format, path]
        {
            tovi::platform::nameCurrentThread ("ToviScanInProc");
            scanOnWorker (*format, *job, path);
            job->done.store (true, std::memory_order_release);
            workersRunning.fetch_sub (1);
        });

        if (! launched)
        {
            workersRunning.fetch_sub (1);
            continue;
        }

        waitForJob (*job, limits_.firstWaitMs, kFirstWaitPollMs, shouldStop, hold);
        // Even after a stop the worker gets its grace: what it delivers in it still counts.
        waitForJob (*job, limits_.graceWaitMs, kGraceWaitPollMs, nullptr, hold);

        if (job->done.load (std::memory_order_acquire) && ! job->results.isEmpty())
        {
            for (auto* description : job->results)
                accepted.add (*description);

            break;
        }
    }

    return accepted;
}

int InProcessScanFallback::runningWorkers() noexcept
{
    return workersRunning.load();
}

} // namespace ToviCommon

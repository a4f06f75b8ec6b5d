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

bool waitForJob (const InProcessScanJob& job, juce::uint32 limitMs, int pollMs, const std::function<bool()>& shouldStop)
{
    const auto start = juce::Time::getMillisecondCounter();

    for (;;)
    {
        if (job.done.load (std::memory_order_acquire))
            return true;

        if (shouldStop != nullptr && shouldStop())
            return false;

        if (juce::Time::getMillisecondCounter() - start > limitMs)
            return false;

        juce::Thread::sleep (pollMs);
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

        juce::Thread::launch ([job, format, path]
        {
            tovi::platform::nameCurrentThread ("ToviScanInProc");
            {
                const std::lock_guard moduleLock (tovi::platform::pluginModuleLock());
                format->findAllTypesForFile (job->results, path);
            }
            job->done.store (true, std::memory_order_release);
        });

        waitForJob (*job, limits_.firstWaitMs, kFirstWaitPollMs, shouldStop);
        // Even after a stop the worker gets its grace: what it delivers in it still counts.
        waitForJob (*job, limits_.graceWaitMs, kGraceWaitPollMs, nullptr);

        if (job->done.load (std::memory_order_acquire) && ! job->results.isEmpty())
        {
            for (auto* description : job->results)
                accepted.add (*description);

            break;
        }
    }

    return accepted;
}

} // namespace ToviCommon

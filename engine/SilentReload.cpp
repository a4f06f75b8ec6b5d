// The steps of a silent reload after its request: the loader thread, the
// creation of the instance and the completion that installs it.
//
// JUCE creates every plug-in instance on the message thread: its format
// manager, asked from another thread, posts the creation there and waits for
// it without limit. The loader therefore posts the creation step itself, so
// that the step can hold the plug-in module lock on the thread that really
// creates the instance (a loader holding it while it waited for the message
// thread would deadlock with any load there), and so that the shut-down can
// release a loader whose step will never run.

#include "diagnostics/PatchLogger.h"
#include "diagnostics/ResidentMemory.h"
#include "diagnostics/ServerLog.h"
#include "engine/ExceptionText.h"
#include "engine/PluginCrashRecovery.h"
#include "engine/RecoveryLogText.h"
#include "engine/SilentReloadJob.h"
#include "platform/MonotonicClock.h"
#include "platform/PluginModuleLock.h"
#include "platform/ThreadLauncher.h"

#include <mutex>

namespace
{

constexpr int kSilentRebootFailureCode = -2;

} // namespace

void PluginCrashRecovery::runLoader (std::shared_ptr<ReloadJob> job)
{
    tovi::platform::nameCurrentThread ("ToviReloader");

    // Relaxed reads of stopping_: see shutdown.
    if (! stopping_.load (std::memory_order_relaxed))
    {
        job->startNanos = tovi::platform::monotonicRawNanos();
        job->startResidentKb = queryResidentKb();

        // Not posted once the message loop has ended; then nothing is made.
        if (juce::MessageManager::callAsync ([job] { createStep (job); }))
            job->created.wait();

        if (! stopping_.load (std::memory_order_relaxed))
            juce::MessageManager::callAsync ([job] { completionStep (job); });
    }

    // The job goes before the count: whatever it still holds must not be
    // released after the owner has stopped waiting for this thread.
    job.reset();
    loaderFinished();
}

void PluginCrashRecovery::createStep (const std::shared_ptr<ReloadJob>& job)
{
    if (auto* self = job->owner.get())
        if (! self->stopping_.load (std::memory_order_relaxed) && self->host_.isServerAlive())
            self->createInstance (*job);

    job->created.signal();
}

void PluginCrashRecovery::createInstance (ReloadJob& job)
{
    const std::lock_guard moduleLock (tovi::platform::pluginModuleLock());

    try
    {
        job.instance = host_.formatManager.createPluginInstance (job.description, job.sampleRate, job.blockSize,
                                                                job.error);
    }
    catch (...)
    {
        job.instance.reset();
        job.error = "plug-in creation threw: " + currentExceptionText();
    }
}

void PluginCrashRecovery::completionStep (const std::shared_ptr<ReloadJob>& job)
{
    if (auto* self = job->owner.get())
        if (! self->stopping_.load (std::memory_order_relaxed))
            self->completeReload (*job);
}

void PluginCrashRecovery::completeReload (ReloadJob& job)
{
    forget (job);

    // Every path below that does not install the instance destroys it here,
    // on the message thread.
    auto instance = std::move (job.instance);

    if (! host_.isServerAlive())
        return;

    auto* strip = stripFor (job.stripIndex);

    if (strip == nullptr || ! recoveryLog::isValidSlot (job.slot))
        return;

    const auto s = static_cast<size_t> (job.slot);

    if (strip->slotGeneration[s].load (std::memory_order_relaxed) != job.generation)
    {
        toviServerLog ("[SILENT REBOOT CANCELLED] " + recoveryLog::slotText (job.stripIndex, job.slot)
                       + " slot replaced during reload.");
        return;
    }

    if (instance == nullptr)
    {
        reportReloadFailure (job, job.error);
        return;
    }

    installInstance (job, *strip, std::move (instance));
}

void PluginCrashRecovery::installInstance (ReloadJob& job, ServerChannelStrip& strip,
                                           std::unique_ptr<juce::AudioPluginInstance> instance)
{
    // A plug-in that cannot take its own state back, or that the strip
    // cannot install, is not installed: the slot stays latched, passing its
    // audio through, rather than run a plug-in in an unknown state.
    try
    {
        if (job.state.getSize() > 0)
            instance->setStateInformation (job.state.getData(), static_cast<int> (job.state.getSize()));
    }
    catch (...)
    {
        reportReloadFailure (job, "setStateInformation threw: " + currentExceptionText());
        return;
    }

    auto installed = juce::Result::ok();

    try
    {
        installed = strip.loadPlugin (job.slot, std::move (instance), job.sampleRate, job.blockSize);
    }
    catch (...)
    {
        installed = juce::Result::fail ("loadPlugin threw: " + currentExceptionText());
    }

    if (installed.failed())
    {
        reportReloadFailure (job, installed.getErrorMessage());
        return;
    }

    const int64_t elapsedMs = (tovi::platform::monotonicRawNanos() - job.startNanos) / tovi::platform::kNanosPerMilli;
    const auto residentDeltaKb = static_cast<int64_t> (queryResidentKb()) - static_cast<int64_t> (job.startResidentKb);

    ToviPatch::PatchLogger::emitPlugInit (job.formatTag.toRawUTF8(), job.description.name.toRawUTF8(),
                                          static_cast<unsigned> (elapsedMs), static_cast<int> (residentDeltaKb));
    toviServerLog ("[SILENT REBOOT OK] " + recoveryLog::slotText (job.stripIndex, job.slot) + recoveryLog::dash()
                   + "plugin active with last parameters.");
}

void PluginCrashRecovery::reportReloadFailure (const ReloadJob& job, const juce::String& error)
{
    ToviPatch::PatchLogger::emitPlugInitFail (job.formatTag.toRawUTF8(), job.description.name.toRawUTF8(),
                                              kSilentRebootFailureCode, nullptr, nullptr, nullptr);
    toviServerLog ("[SILENT REBOOT FAILED] " + recoveryLog::slotText (job.stripIndex, job.slot) + " err=" + error);
}

// The crash handler, the reload request and the shut-down of
// PluginCrashRecovery; the reload's own steps are in SilentReload.cpp.

#include "engine/PluginCrashRecovery.h"

#include "diagnostics/ServerLog.h"
#include "engine/AutoRestartBudget.h"
#include "engine/ExceptionText.h"
#include "engine/PluginFormatTag.h"
#include "engine/RecoveryLogText.h"
#include "engine/SilentReloadJob.h"

#include <system_error>
#include <thread>

PluginCrashRecovery::PluginCrashRecovery (Host hostToUse)
    : host_ (std::move (hostToUse))
{
}

PluginCrashRecovery::~PluginCrashRecovery()
{
    shutdown();
}

ServerChannelStrip* PluginCrashRecovery::stripFor (int stripIndex) const
{
    if (stripIndex < 0 || stripIndex >= kNumStrips || ! host_.stripAt)
        return nullptr;

    return host_.stripAt (stripIndex);
}

void PluginCrashRecovery::handlePluginCrash (int stripIndex, int slot, uint64_t generation, int64_t timeMs)
{
    if (! host_.isServerAlive())
        return;

    auto* strip = stripFor (stripIndex);
    const auto where = recoveryLog::slotText (stripIndex, slot);
    const auto event = " gen=" + juce::String (static_cast<juce::uint64> (generation))
                     + " t=" + juce::String (static_cast<juce::int64> (timeMs));

    // The slot's occupant was loaded, taken or removed after the crash: the
    // report is about an instance that is gone, and the new one must not pay
    // for it.
    if (strip != nullptr)
    {
        const uint64_t current = recoveryLog::isValidSlot (slot)
                                   ? strip->slotGeneration[static_cast<size_t> (slot)].load (std::memory_order_relaxed)
                                   : 0;

        if (current != generation)
        {
            toviServerLog ("[STALE EVENT DISCARDED] " + where + event
                           + " (slot was replaced before callback fired)");
            return;
        }
    }

    // Relaxed: a plain counter, read only for this line.
    const uint32_t total = host_.totalCrashes.fetch_add (1, std::memory_order_relaxed) + 1;
    toviServerLog ("[PLUGIN CRASH] " + where + event + " totalCrashes=" + juce::String (total)
                   + recoveryLog::dash() + "audio pass-through active. Restart via onSlotRestartRequested.");

    if (strip == nullptr || ! recoveryLog::isValidSlot (slot))
        return;

    const auto s = static_cast<size_t> (slot);
    const auto decision = applyAutoRestartBudget (strip->autoRestartCount[s], strip->lastAutoRestartMs[s], timeMs);

    if (decision.verdict == AutoRestartVerdict::isolate)
    {
        toviServerLog ("[AUTO-RESTART ABORTED] " + where + recoveryLog::dash() + juce::String (kSvrMaxAutoRestarts)
                       + " auto-restart attempts failed. Permanently isolated (pass-through).");
        return;
    }

    toviServerLog ("[AUTO-RESTART] " + where + " attempt=" + juce::String (decision.attempt) + "/"
                   + juce::String (kSvrMaxAutoRestarts) + recoveryLog::dash() + "auto restart");

    if (strip->onSlotRestartRequested)
        strip->onSlotRestartRequested (stripIndex, slot);
}

void PluginCrashRecovery::silentReboot (int stripIndex, int slot)
{
    if (stopping_.load (std::memory_order_relaxed) || ! host_.isServerAlive() || ! recoveryLog::isValidSlot (slot))
        return;

    auto* strip = stripFor (stripIndex);

    if (strip == nullptr)
        return;

    const auto s = static_cast<size_t> (slot);
    const auto where = recoveryLog::slotText (stripIndex, slot);

    // Counted even when refused: three requests that did not end in a load
    // block the slot until something loads it.
    const int previous = strip->restartCount[s].fetch_add (1, std::memory_order_relaxed);

    if (previous >= kSvrMaxSlotRestarts)
    {
        toviServerLog ("[SILENT REBOOT ABORTED] " + where + " max retries exceeded.");
        return;
    }

    auto job = std::make_shared<ReloadJob>();
    job->owner = this;
    job->stripIndex = stripIndex;
    job->slot = slot;

    {
        const juce::ScopedLock lock (strip->pluginLock);
        job->description = strip->slotDesc_[s];
        job->state = strip->lastGoodState[s];
        job->generation = strip->slotGeneration[s].load (std::memory_order_relaxed);
    }

    const auto format = host_.currentFormat();
    job->sampleRate = format.sampleRate;
    job->blockSize = format.blockSize;
    job->formatTag = pluginFormatTag (job->description);

    toviServerLog ("[SILENT REBOOT] " + where + " attempt=" + juce::String (previous + 1) + "/"
                   + juce::String (kSvrMaxSlotRestarts) + " plugin=" + job->description.name);

    pendingReloads_.push_back (job);

    {
        const std::lock_guard lock (loadersLock_);
        ++runningLoaders_;
    }

    try
    {
        std::thread ([this, job]() mutable { runLoader (std::move (job)); }).detach();
    }
    catch (const std::system_error& e)
    {
        loaderFinished();
        forget (*job);
        reportReloadFailure (*job, "the loader thread could not start: " + juce::String (e.what()));
    }
}

ServerChannelStrip::CrashCallback PluginCrashRecovery::crashCallback()
{
    return [weak = juce::WeakReference<PluginCrashRecovery> (this)] (int stripIndex, int slot, uint64_t generation,
                                                                    int64_t timeMs)
    {
        if (auto* self = weak.get())
            self->handlePluginCrash (stripIndex, slot, generation, timeMs);
    };
}

ServerChannelStrip::RestartCallback PluginCrashRecovery::restartCallback()
{
    return [weak = juce::WeakReference<PluginCrashRecovery> (this)] (int stripIndex, int slot)
    {
        if (auto* self = weak.get())
            self->silentReboot (stripIndex, slot);
    };
}

void PluginCrashRecovery::shutdown()
{
    // Relaxed: the loaders learn of the stop through their events, whose
    // signal and wait order this store before their next read.
    if (stopping_.exchange (true, std::memory_order_relaxed))
        return;

    for (const auto& job : pendingReloads_)
        job->created.signal();

    {
        std::unique_lock lock (loadersLock_);
        loadersEnded_.wait (lock, [this] { return runningLoaders_ == 0; });
    }

    // Instances made for reloads whose completion will never run (or run
    // only after this object is gone) are destroyed here, on the message
    // thread.
    for (const auto& job : pendingReloads_)
        job->instance.reset();

    pendingReloads_.clear();
}

int PluginCrashRecovery::runningLoaders() const
{
    const std::lock_guard lock (loadersLock_);
    return runningLoaders_;
}

void PluginCrashRecovery::loaderFinished()
{
    // Notified under the lock: once the waiter sees 0 it may destroy the
    // condition variable, which must then no longer be in use.
    const std::lock_guard lock (loadersLock_);
    --runningLoaders_;
    loadersEnded_.notify_all();
}

void PluginCrashRecovery::forget (const ReloadJob& job)
{
    std::erase_if (pendingReloads_, [&job] (const auto& pending) { return pending.get() == &job; });
}

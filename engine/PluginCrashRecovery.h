#pragma once

#include "engine/ServerChannelStrip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The recovery of plug-ins that throw while their strip processes a block:
// the receiving end of a strip's crash report, which counts the crash and
// decides between an automatic restart and isolation for good, and the
// silent reload that replaces the crashed instance by a fresh one restored
// to the slot's last good state.
//
// Owned by the server object, which lends the strips, its format manager,
// its current format, its crash total and its liveness; everything lent must
// outlive this object.
//
// Threads: every public function is for the message thread only. Each silent
// reload runs one detached loader thread. The loaders are counted, and
// shutdown (at the latest the destructor) wakes and waits for all of them, so
// none outlives this object; a step that a loader posted and that runs after
// this object is gone does nothing.
class PluginCrashRecovery
{
public:
    static constexpr int kNumStrips = 64;

    struct EngineFormat
    {
        double sampleRate = 44100.0;
        int blockSize = 512;
    };

    // What the server object lends. The functions are called on the message
    // thread only.
    struct Host
    {
        // The strip with that index, or null when there is none.
        std::function<ServerChannelStrip* (int stripIndex)> stripAt;
        // Used on the message thread only, under the plug-in module lock.
        juce::AudioPluginFormatManager& formatManager;
        // The engine's current sample rate and block size.
        std::function<EngineFormat()> currentFormat;
        // Accepted crash reports since the server object was built.
        std::atomic<uint32_t>& totalCrashes;
        // Whether the server object still stands (its weak reference); false
        // turns every report, request and completion into a no-op.
        std::function<bool()> isServerAlive;
    };

    explicit PluginCrashRecovery (Host hostToUse);

    // Message thread: shutdown().
    ~PluginCrashRecovery();

    PluginCrashRecovery (const PluginCrashRecovery&) = delete;
    PluginCrashRecovery& operator= (const PluginCrashRecovery&) = delete;

    // Message thread, the strips' crash report (onPluginCrashed): discards a
    // report whose generation no longer matches the slot; otherwise counts
    // the crash and, within the slot's automatic-restart budget, asks the
    // strip's onSlotRestartRequested for a restart; beyond it the slot stays
    // latched for good.
    void handlePluginCrash (int stripIndex, int slot, uint64_t generation, int64_t timeMs);

    // Message thread, a strip's restart request (onSlotRestartRequested):
    // within the slot's reload budget, starts a silent reload of the slot's
    // last installed plug-in with its last good state. The instance is
    // created while the message loop runs and installed by a later step of
    // it, unless the slot has changed in the meantime.
    void silentReboot (int stripIndex, int slot);

    // Message thread: the closures for a strip's onPluginCrashed and
    // onSlotRestartRequested. They reach this object through a weak
    // reference and do nothing once it is gone.
    ServerChannelStrip::CrashCallback crashCallback();
    ServerChannelStrip::RestartCallback restartCallback();

    // Message thread, at shut-down, before anything lent is destroyed: no
    // reload starts or completes any more; waits for every loader thread
    // (each ends within moments once woken) and destroys the instances of
    // the reloads that will not complete. Further calls do nothing.
    void shutdown();

    // Any thread: loader threads that have not ended yet.
    int runningLoaders() const;

private:
    struct ReloadJob;

    ServerChannelStrip* stripFor (int stripIndex) const;

    // Loader thread: the body of one reload's thread.
    void runLoader (std::shared_ptr<ReloadJob> job);
    void loaderFinished();

    // Message thread: the steps that the loader posts.
    static void createStep (const std::shared_ptr<ReloadJob>& job);
    static void completionStep (const std::shared_ptr<ReloadJob>& job);
    void createInstance (ReloadJob& job);
    void completeReload (ReloadJob& job);
    void installInstance (ReloadJob& job, ServerChannelStrip& strip,
                          std::unique_ptr<juce::AudioPluginInstance> instance);
    void reportReloadFailure (const ReloadJob& job, const juce::String& error);
    void forget (const ReloadJob& job);

    Host host_;

    // Set by shutdown; read by the loaders, which must not call the host.
    std::atomic<bool> stopping_ { false };

    // Reloads started and not yet completed; message thread only. It keeps
    // their instances reachable, so that an instance is only ever destroyed
    // on the message thread (a VST3 instance destroyed elsewhere waits for
    // the message thread).
    std::vector<std::shared_ptr<ReloadJob>> pendingReloads_;

    mutable std::mutex loadersLock_;
    std::condition_variable loadersEnded_;
    int runningLoaders_ = 0; // under loadersLock_

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginCrashRecovery)
};

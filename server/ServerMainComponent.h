#pragma once

#include "diagnostics/AudioWorkerLoadSampler.h"
#include "diagnostics/PatchLogger.h"
#include "diagnostics/RtLogRing.h"
#include "engine/AudioStreamSenderTimer.h"
#include "engine/EngineState.h"
#include "engine/EngineSwitch.h"
#include "engine/PluginCrashRecovery.h"
#include "engine/ServerChannelStrip.h"
#include "net/ToviAudioServer.h"
#include "net/ToviCommandServer.h"
#include "net/ToviMeterBroadcaster.h"
#include "platform/KeepAwake.h"
#include "server/ChannelReorderState.h"
#include "server/ClientDialogs.h"
#include "server/HousekeepingTick.h"
#include "server/JitterDepth.h"
#include "server/ScanCoordinator.h"
#include "server/ServerButtonHandler.h"
#include "server/ServerControls.h"
#include "server/ServerLifecycle.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

// The server object: the content of the main window and the owner of
// everything the server is made of, for the whole life of the window. Its
// constructor prepares the process, builds the catalogue and starts the
// command server; the audio engine is switched on by a task it posts. Its
// destructor stops the server, saves the plug-in list, and member
// destruction then joins every thread that is left, in the reverse order of
// the declarations below (which is why that order matters).
//
// Threads: built, destroyed and driven on the message thread. Functions that
// other threads may call say so.
class ServerMainComponent final : public juce::Component,
                                  public juce::Timer,
                                  public juce::AsyncUpdater
{
public:
    // Tall enough for every row of the window, the jitter depth's included.
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 490;
    static constexpr int kSvrHousekeepingTickMs = 100;
    static constexpr int kNumStrips = 64;

    ServerMainComponent();
    ~ServerMainComponent() override;

    ServerMainComponent (const ServerMainComponent&) = delete;
    ServerMainComponent& operator= (const ServerMainComponent&) = delete;

    //==========================================================================
    // Server start and stop. Message thread. A start does anything only from
    // stopped, a stop only from running; so a start that meets the server
    // button's stop, under way on its own thread, does nothing.
    void startServer();
    void stopServer();

    // Any thread.
    bool isServerRunning() const noexcept { return engine_->serverRunning_.load(); }
    ServerLifecycle::State serverState() const { return lifecycle_.state(); }

    //==========================================================================
    // For the command handlers.

    // Any thread: runs work on the message thread, after everything posted
    // before it, provided that this object still exists then. Work that a
    // waiting handler thread must hear about when the object is gone should
    // signal its waiter from a destructor of something it captures.
    void postToMessageThread (std::function<void (ServerMainComponent&)> work);

    // Message thread, except where noted.
    juce::AudioPluginFormatManager& formatManager() noexcept { return formatManager_; }
    // Any thread; see the classes for their own thread rules.
    ToviNet::ToviCommandServer& commandServer() noexcept { return commandServer_; }
    ToviNet::ToviAudioServer& audioServer() noexcept { return audioServer_; }
    ToviNet::ToviMeterBroadcaster& meterBroadcaster() noexcept { return meterBroadcaster_; }
    AudioWorkerLoadSampler& loadSampler() noexcept { return *loadSampler_; }
    // Changed only on the message thread; other threads read it through
    // getTypes and getNumTypes, which take the list's own lock.
    juce::KnownPluginList& knownPluginList() noexcept { return knownPluginList_; }
    // Any thread: strip index 0 to 63 (channel number - 1); the strips live
    // as long as this object. See the strip for its locks.
    ServerChannelStrip& strip (int index) noexcept { return *engine_->strips_[(size_t) index]; }
    ClientDialogs& clientDialogs() noexcept { return clientDialogs_; }
    ServerControls& controls() noexcept { return controls_; }
    // Message thread: the plug-in scans and the list sent to clients.
    ScanCoordinator& scans() noexcept { return *scans_; }

    // Any thread: plug-in crashes accepted since construction.
    uint32_t totalCrashes() const noexcept { return totalCrashes_.load(); }

    // The engine's format (44100 Hz and 512 frames after construction).
    double currentSampleRate() const noexcept { return engine_->currentSampleRate_.load(); }
    int currentBlockSize() const noexcept { return engine_->currentBlockSize_.load(); }

    // Any thread: what the engine renders (strips, routing, format, solo
    // count, monitoring FIFOs); see EngineState for its thread rules.
    EngineState& engineState() noexcept { return *engine_; }
    // Switches the audio engine; see EngineSwitch for its thread rules.
    EngineSwitch& engineSwitch() noexcept { return *engineSwitch_; }

    // Any thread: the bookkeeping of channel moves and swaps.
    ChannelReorderState& reorderState() noexcept { return reorder_; }

    // Any thread: the engine's load, 0 to 1, as the housekeeping tick last
    // derived it.
    float dspLoad() const noexcept { return dspLoad_.load(); }

    // Message thread only: live mode keeps every plug-in loaded when clients
    // leave; rehearsal mode (the start state) does not.
    bool& liveMode() noexcept { return liveMode_; }

    // The address of the client that last connected or asked for channel
    // monitoring; monitoring is switched on only while it is known. Read and
    // written only under its lock.
    juce::CriticalSection& tcpAudioTargetLock() noexcept { return tcpAudioTargetLock_; }
    juce::String& tcpAudioTarget() noexcept { return tcpAudioTarget_; }

    // Whether a full plug-in scan is unfinished (its first pass or its
    // shell-file pass runs). A full scan empties the catalogue when it
    // starts and refills it when it ends, so while one runs the catalogue
    // must not be saved over the cache. Message thread.
    bool isScanRunning() const noexcept { return scans_->isFullScanUnfinished(); }

    // The chain query that the server start gives the event logger: on the
    // message thread, while this object exists, the current chains; anywhere
    // else the default ("pending") snapshot.
    std::function<ToviPatch::ChainSnapshot()> chainSnapshotProvider();

    // Engine clock thread only: printf-style, no lock, no allocation. The
    // line reaches the server log when the message thread drains the ring.
    void rtLogPush (const char* format, ...) noexcept __attribute__ ((format (printf, 2, 3)));

    //==========================================================================
    // The window's address list and the address a client should use.

    // Message thread: rebuilds the address list behind the combo box and
    // selects its first bridge address, else the loopback address.
    void refreshIPList();

    // Any thread (it reads only the system's interfaces): the first address
    // of a bridge interface, or "127.0.0.1".
    juce::String detectThunderboltIP() const;

    // Message thread: detects the address again; the server address label
    // shows it when the engine is next switched on from the window.
    void redetectServerAddress();
    const juce::String& detectedIp() const noexcept { return detectedIp_; }

    //==========================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    friend class ServerStartStop;

    // Applies the jitter depth once the slider has rested for
    // kSvrJitterDebounceMs. Message thread only.
    class SvrDebounceTimer final : public juce::Timer
    {
    public:
        void timerCallback() override;

        ServerMainComponent* owner_ = nullptr; // not owned; null until the controls are wired
        int pendingDepth_ = kSvrJitterDepthDefault;
    };

    // The 100 ms housekeeping tick.
    void timerCallback() override;
    // Drains the real-time log ring early, when the engine asked for it.
    void handleAsyncUpdate() override;

    void createStrips();
    void createEngineSwitch();
    void createHousekeeping();
    void wireControls();
    void jitterSliderChanged();
    void applyJitterDepth (int depth);
    void readPluginListCache();
    void satelliteAutoStart();
    void savePluginListAtShutdown();
    ToviPatch::ChainSnapshot currentChainSnapshot() const;

    juce::AudioPluginFormatManager formatManager_;
    juce::KnownPluginList knownPluginList_;
    // The strips and everything else the engine renders from; large, so on
    // the heap.
    std::unique_ptr<EngineState> engine_ = std::make_unique<EngineState>();
    // Every start and stop of the server passes through it; it keeps the
    // engine's server-running flag.
    ServerLifecycle lifecycle_ { engine_->serverRunning_ };
    std::atomic<uint32_t> totalCrashes_ { 0 };
    // Borrows the strips, the format manager, the format and the crash
    // total, so it is declared after them and destroyed before them.
    std::unique_ptr<PluginCrashRecovery> crashRecovery_;
    ToviNet::ToviAudioServer audioServer_;
    ToviNet::ToviCommandServer commandServer_;
    ToviNet::ToviMeterBroadcaster meterBroadcaster_;
    bool liveMode_ = false;
    juce::CriticalSection tcpAudioTargetLock_;
    juce::String tcpAudioTarget_;
    std::unique_ptr<AudioStreamSenderTimer> audioStreamSenderTimer_;
    std::atomic<float> dspLoad_ { 0.0f };
    ChannelReorderState reorder_;
    ClientDialogs clientDialogs_;
    ServerControls controls_;
    // Uses the catalogue, the command server, the dialogs and the controls:
    // declared after them so that its scans stop before they go.
    std::unique_ptr<ScanCoordinator> scans_;
    juce::String detectedIp_;
    SvrDebounceTimer jitterDebounceTimer_;
    // Read by the engine's control thread: declared before the engine's
    // threads so that it is destroyed after them.
    std::unique_ptr<AudioWorkerLoadSampler> loadSampler_;
    RtLogRing rtLog_;
    // Its threads read the strips, the streams, the sampler and the log ring:
    // declared after them so that it is destroyed, and the engine stopped,
    // before them.
    std::unique_ptr<EngineSwitch> engineSwitch_;
    // Message thread only; reads the parts above.
    std::unique_ptr<HousekeepingTick> housekeeping_;
    // Its stop thread drives the engine switch and the server stop; the
    // destructor waits for it before anything else.
    ServerButtonHandler serverButtonHandler_ { *this };
    // The weak reference that work posted to the message thread holds; set
    // once here so that other threads only ever copy it.
    const juce::Component::SafePointer<ServerMainComponent> self_ { this };
    tovi::platform::KeepAwake sleepPreventer_;
};

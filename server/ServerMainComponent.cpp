/*
 * Builds and tears down the server object in a fixed order. The constructor readies the process,
 * builds the strips and the catalogue, wires the controls and starts the command server. It then
 * posts the engine switch-on and only at the end starts the housekeeping timer. Work from other
 * threads reaches the object through self_ and is dropped once the object is gone. The destructor
 * stops the button's stop thread, the timer and the server, saves the plug-in list and then ends
 * the chain snapshots.
 */
#include "server/ServerMainComponent.h"

#include "diagnostics/ChainMapBuilder.h"
#include "diagnostics/CrashSignalHandler.h"
#include "diagnostics/ServerLog.h"
#include "diagnostics/ToviContentionLog.h"
#include "scan/PluginFormats.h"
#include "scan/PluginListCache.h"
#include "server/RuntimeFlags.h"
#include "server/ServerIdentity.h"
#include "server/ServerStartStop.h"
#include "server/ServerWindowBackground.h"
#include "server/StartupEnvironment.h"

#include <cstdarg>

// The real-time log ring's indices sit on cache lines of their own, so the
// object must be allocated on a 64-byte boundary (aligned new does it).
static_assert (alignof (ServerMainComponent) >= 64);

ServerMainComponent::ServerMainComponent()
{
    // triggerAsyncUpdate merges repeated requests into one handleAsyncUpdate call on the message
    // thread, which drains the ring.
    rtLog_.requestEarlyDrain = [this] { triggerAsyncUpdate(); };

    tovi::StartupEnvironment::useCNumericLocale();

    // Before the framework file logger exists: these lines reach standard
    // error and the debug log only.
    tovi::RuntimeFlags::load ([] (const juce::String& line) { toviServerLog (line); });

    attachFrameworkFileLogger();
    installCrashSignalHandlers();
    tovi::StartupEnvironment::probeServerFolders();

    createStrips();
    ToviCommon::addPluginFormats (formatManager_);

    setSize (kWidth, kHeight);
    controls_.addTo (*this);
    // Made after addTo, because it borrows the scan button and the plug-in count label.
    scans_ = std::make_unique<ScanCoordinator> (ScanCoordinator::Services { knownPluginList_, commandServer_,
                                                                            clientDialogs_, controls_.scanButton,
                                                                            controls_.pluginCountLabel });
    refreshIPList();
    wireControls();

    // Needs scans_, which it may ask for a first-run scan.
    readPluginListCache();

    // Before the server starts: the handlers it installs use the switch.
    createEngineSwitch();

    startServer();

    // Detected after the start; the auto-start posted below shows this address.
    redetectServerAddress();
    toviServerLog ("[satellite] Auto-start: detected IP = " + detectedIp_);

    // Posted, so the engine switches on only after the constructor has returned, and not at all if
    // the window is gone by then.
    postToMessageThread ([] (ServerMainComponent& self) { self.satelliteAutoStart(); });

    loadSampler_ = std::make_unique<AudioWorkerLoadSampler>();
    // Dereferences engineSwitch_, so it must follow createEngineSwitch.
    createHousekeeping();

    // Started last, so no tick runs before housekeeping_ exists.
    startTimer (kSvrHousekeepingTickMs);

    ToviContentionLog::getInstance().start();
}

ServerMainComponent::~ServerMainComponent()
{
    toviServerLog (juce::String::fromUTF8 ("[shutdown] ~ServerMainComponent ENTER"));

    // A stop from the server button works inside this object.
    serverButtonHandler_.finishStop();

    // From here on framework lines go to standard error. The logger itself
    // stays alive for threads that may still write to it.
    juce::Logger::setCurrentLogger (nullptr);

    // Stopped before the server stops, so no housekeeping tick runs during the shutdown.
    stopTimer();
    ToviContentionLog::getInstance().stop();
    toviServerLog ("[shutdown] stopTimer done");

    stopServer();
    toviServerLog ("[shutdown] stopServer done");

    savePluginListAtShutdown();

    ServerStartStop::stopChainSnapshots();
    toviServerLog ("[shutdown] C9 chain debounce shutdown (2nd layer)");
}

void ServerMainComponent::createStrips()
{
    // The strip getter returns null for any index outside 0 to kNumStrips - 1. The alive check
    // asks self_, which is already set because members are initialised before this body runs.
    crashRecovery_ = std::make_unique<PluginCrashRecovery> (PluginCrashRecovery::Host {
        [this] (int index) { return index >= 0 && index < kNumStrips ? engine_->strips_[(size_t) index].get() : nullptr; },
        formatManager_,
        [this] { return PluginCrashRecovery::EngineFormat { currentSampleRate(), currentBlockSize() }; },
        totalCrashes_,
        [target = self_] { return target.getComponent() != nullptr; } });

    // The engine state made the strips, each with its index and default
    // routing; what only the server knows is added here.
    for (const auto& strip : engine_->strips_)
    {
        {
            // Written under nameLock, which readers of the name take as well.
            const juce::ScopedLock nameLock (strip->nameLock);
            strip->name = "Ch " + juce::String (strip->stripIndex + 1);
        }

        strip->seedSlotGenerations();
        strip->onPluginCrashed = crashRecovery_->crashCallback();
        strip->onSlotRestartRequested = crashRecovery_->restartCallback();
    }

    // The engine reaches these members through plain pointers it does not own.
    engine_->audioServer_ = &audioServer_;
    engine_->meterBroadcaster_ = &meterBroadcaster_;
    engine_->rtLogRing_ = &rtLog_;
}

void ServerMainComponent::createEngineSwitch()
{
    SatControlHooks hooks;
    hooks.dspLoad = [this] { return dspLoad(); };
    hooks.sampleWorkerLoads = [this]() -> std::optional<AudioWorkerLoadSampler::Loads>
    {
        // loadSampler_ is made after the engine switch, so any sample asked for before that gives
        // nothing.
        if (loadSampler_ == nullptr)
            return std::nullopt;
        return loadSampler_->sample();
    };

    EngineSwitch::Notices notices;
    notices.statusUpdate = [this] (bool satelliteMode) { controls_.showSatelliteMode (satelliteMode); };
    notices.bindFailed = [this] { controls_.showSatelliteBindFailed(); };

    engineSwitch_ = std::make_unique<EngineSwitch> (*engine_, audioServer_, knownPluginList_, std::move (hooks),
                                                    std::move (notices));
}

void ServerMainComponent::createHousekeeping()
{
    // The sampler is passed as a getter, so each tick reads loadSampler_ afresh.
    housekeeping_ = std::make_unique<HousekeepingTick> (HousekeepingTick::Services {
        *engine_, reorder_, rtLog_, commandServer_, audioServer_, *engineSwitch_, controls_, dspLoad_,
        [this] { return loadSampler_.get(); } });
}

void ServerMainComponent::wireControls()
{
    controls_.refreshButton.onClick = [this] { refreshIPList(); };
    controls_.serverButton.onClick = [this] { serverButtonHandler_.serverButtonClicked(); };
    controls_.jitterSlider.onValueChange = [this] { jitterSliderChanged(); };
    // Until this is set, the debounce timer's callback applies nothing.
    jitterDebounceTimer_.owner_ = this;
}

void ServerMainComponent::readPluginListCache()
{
    // Only a missing cache file starts the first-run scan; any other outcome keeps whatever was
    // read.
    if (ToviCommon::PluginListCache::readAtStartup (knownPluginList_) == ToviCommon::PluginListCache::StartupRead::noCacheFile)
        scans_->postFirstRunScan();

    controls_.pluginCountLabel.setText ("Plugins: " + juce::String (knownPluginList_.getNumTypes()),
                                        juce::dontSendNotification);
}

void ServerMainComponent::satelliteAutoStart()
{
    engineSwitch_->switchOnAtStoredFormat();

    controls_.showServerAddress (detectedIp_);
}

void ServerMainComponent::refreshIPList()
{
    controls_.showAddressList (AddressList::build (tovi::platform::listIpv4InterfaceAddresses()));
}

juce::String ServerMainComponent::detectThunderboltIP() const
{
    return AddressList::detectBridgeAddress (tovi::platform::listIpv4InterfaceAddresses());
}

void ServerMainComponent::redetectServerAddress()
{
    detectedIp_ = detectThunderboltIP();
}

void ServerMainComponent::jitterSliderChanged()
{
    // This text stays until applyJitterDepth replaces it with the channel count.
    controls_.jitterStatusLabel.setText (juce::String::fromUTF8 ("Applying…"), juce::dontSendNotification);

    const auto depth = static_cast<int> (controls_.jitterSlider.getValue());
    // The label follows every slider step at once; only the streams wait for the debounce.
    controls_.jitterLabel.setText (JitterDepth::labelText (depth, currentSampleRate(), currentBlockSize()),
                                   juce::dontSendNotification);

    // Restarts the countdown when it runs.
    jitterDebounceTimer_.pendingDepth_ = depth;
    jitterDebounceTimer_.startTimer (kSvrJitterDebounceMs);
}

void ServerMainComponent::SvrDebounceTimer::timerCallback()
{
    // Once per burst of slider changes.
    stopTimer();

    if (owner_ != nullptr)
        owner_->applyJitterDepth (pendingDepth_);
}

void ServerMainComponent::applyJitterDepth (int depth)
{
    // The depth becomes a sample count at the current block size, so the same slider step gives a
    // different count after a block-size change.
    const int samples = JitterDepth::depthSamples (depth, currentBlockSize());
    // The returned count is the number of channels that took the new depth; it goes to both the
    // log line and the status label.
    const int channels = JitterDepth::applyToStreams (audioServer_, samples);

    toviServerLog (JitterDepth::appliedLine (depth, samples, channels, juce::Time::getCurrentTime(), audioServer_));
    controls_.jitterStatusLabel.setText (juce::String (channels) + " ch updated", juce::dontSendNotification);
}

void ServerMainComponent::savePluginListAtShutdown()
{
    // A full scan that has not finished holds only part of the catalogue:
    // saving it would replace a good cache with a partial one.
    if (isScanRunning())
    {
        toviServerLog (juce::String::fromUTF8 ("[shutdown] WARN: plug-in scan unfinished — pluginList.xml kept"));
        return;
    }

    ToviCommon::PluginListCache::save (knownPluginList_, ToviCommon::PluginListCache::Writer::shutdown);
}

void ServerMainComponent::startServer()
{
    ServerStartStop::start (*this);
}

void ServerMainComponent::stopServer()
{
    ServerStartStop::stop (*this);
}

void ServerMainComponent::postToMessageThread (std::function<void (ServerMainComponent&)> work)
{
    // The lambda holds a copy of self_ and the moved work. If the object is gone when the lambda
    // runs, the work is skipped and destroyed without running.
    juce::MessageManager::callAsync ([target = self_, work = std::move (work)]
                                     {
                                         if (auto* self = target.getComponent())
                                             work (*self);
                                     });
}

std::function<ToviPatch::ChainSnapshot()> ServerMainComponent::chainSnapshotProvider()
{
    return [target = self_]
    {
        // The thread is checked on every call, so the same function can be handed to any thread.
        if (juce::MessageManager::existsAndIsCurrentThread())
            if (const auto* self = target.getComponent())
                return self->currentChainSnapshot();

        return ToviPatch::ChainSnapshot {};
    };
}

ToviPatch::ChainSnapshot ServerMainComponent::currentChainSnapshot() const
{
    ToviPatch::ChainMapBuilder chains;

    // A strip whose lock is busy is left out of this snapshot rather than
    // waited for: the message thread must not stall behind a client's load.
    for (const auto& strip : engine_->strips_)
    {
        const juce::ScopedTryLock lock (strip->pluginLock);
        if (! lock.isLocked())
            continue;

        // Empty slots are skipped. Each filled slot is listed with its description's identifier
        // and its instance's name.
        for (int slot = 0; slot < ServerChannelStrip::kNumSlots; ++slot)
            if (const auto& instance = strip->plugins[(size_t) slot])
                chains.addSlot (strip->stripIndex, slot,
                                strip->slotDesc_[(size_t) slot].createIdentifierString(), instance->getName());
    }

    // The snapshot also records whether the engine runs and the current format.
    return chains.makeSnapshot (engineSwitch_->isEngineRunning(), currentSampleRate(), currentBlockSize());
}

void ServerMainComponent::rtLogPush (const char* format, ...) noexcept
{
    // args is valid only between va_start and va_end, so the ring must be done with it before this
    // function returns.
    va_list args;
    va_start (args, format);
    rtLog_.pushV (format, args);
    va_end (args);
}

void ServerMainComponent::paint (juce::Graphics& g)
{
    // Draws the background and the header, with the application name, across the full width.
    ServerWindowBackground::paint (g, getWidth(), tovi::kApplicationName);
}

void ServerMainComponent::resized()
{
    // This also runs from the constructor's setSize, before the controls are added, so their
    // bounds are already set when they appear.
    controls_.layOut (getLocalBounds());
}

void ServerMainComponent::timerCallback()
{
    // housekeeping_ exists before the timer starts, so the tick needs no null check.
    housekeeping_->tick();
}

void ServerMainComponent::handleAsyncUpdate()
{
    // Each drained line goes to the server log, here on the message thread.
    rtLog_.handleEarlyDrain ([] (const juce::String& line) { toviServerLog (line); });
}

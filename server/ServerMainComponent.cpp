#include "server/ServerMainComponent.h"

#include "diagnostics/ChainMapBuilder.h"
#include "diagnostics/ServerLog.h"
#include "scan/PluginFormats.h"
#include "scan/PluginListCache.h"
#include "server/RuntimeFlags.h"
#include "server/ServerStartStop.h"
#include "server/StartupEnvironment.h"

#include <cstdarg>

ServerMainComponent::ServerMainComponent()
{
    rtLog_.requestEarlyDrain = [this] { triggerAsyncUpdate(); };

    tovi::StartupEnvironment::useCNumericLocale();

    // Before the framework file logger exists: these lines reach standard
    // error and the debug log only.
    tovi::RuntimeFlags::load ([] (const juce::String& line) { toviServerLog (line); });

    attachFrameworkFileLogger();
    tovi::StartupEnvironment::probeServerFolders();

    ToviCommon::addPluginFormats (formatManager_);

    setSize (kWidth, kHeight);
    controls_.addTo (*this);

    readPluginListCache();

    startServer();

    postToMessageThread ([] (ServerMainComponent& self) { self.satelliteAutoStart(); });

    loadSampler_ = std::make_unique<AudioWorkerLoadSampler>();

    startTimer (kSvrHousekeepingTickMs);
}

ServerMainComponent::~ServerMainComponent()
{
    toviServerLog (juce::String::fromUTF8 ("[shutdown] ~ServerMainComponent ENTER"));

    // From here on framework lines go to standard error. The logger itself
    // stays alive for threads that may still write to it.
    juce::Logger::setCurrentLogger (nullptr);

    stopTimer();
    toviServerLog ("[shutdown] stopTimer done");

    stopServer();
    toviServerLog ("[shutdown] stopServer done");

    savePluginListAtShutdown();

    ServerStartStop::stopChainSnapshots();
    toviServerLog ("[shutdown] C9 chain debounce shutdown (2nd layer)");
}

void ServerMainComponent::readPluginListCache()
{
    ToviCommon::PluginListCache::readAtStartup (knownPluginList_);
    controls_.pluginCountLabel.setText ("Plugins: " + juce::String (knownPluginList_.getNumTypes()),
                                        juce::dontSendNotification);
}

void ServerMainComponent::satelliteAutoStart()
{
    const auto kind = detectedIp_ == "127.0.0.1" ? "  (Localhost)" : "  (Thunderbolt)";
    controls_.serverIpLabel.setText ("Server: " + detectedIp_ + kind, juce::dontSendNotification);
}

void ServerMainComponent::savePluginListAtShutdown()
{
    // A full scan that has not finished holds only part of the catalogue:
    // saving it would replace a good cache with a partial one.
    if (fullScanRunning_)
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
        if (juce::MessageManager::existsAndIsCurrentThread())
            if (const auto* self = target.getComponent())
                return self->currentChainSnapshot();

        return ToviPatch::ChainSnapshot {};
    };
}

ToviPatch::ChainSnapshot ServerMainComponent::currentChainSnapshot() const
{
    const ToviPatch::ChainMapBuilder chains;
    return chains.makeSnapshot (false, currentSampleRate_, currentBlockSize_);
}

void ServerMainComponent::rtLogPush (const char* format, ...) noexcept
{
    va_list args;
    va_start (args, format);
    rtLog_.pushV (format, args);
    va_end (args);
}

void ServerMainComponent::resized()
{
    controls_.layOut (getLocalBounds());
}

void ServerMainComponent::timerCallback()
{
}

void ServerMainComponent::handleAsyncUpdate()
{
    rtLog_.handleEarlyDrain ([] (const juce::String& line) { toviServerLog (line); });
}

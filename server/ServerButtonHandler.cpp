#include "server/ServerButtonHandler.h"

#include "engine/EngineSwitch.h"
#include "platform/ThreadLauncher.h"
#include "server/ServerMainComponent.h"
#include "server/ServerStartStop.h"

// Runs one claimed stop of the engine and then the server; started again
// for each stop, never while one runs.
class ServerButtonHandler::StopThread final : public juce::Thread
{
public:
    explicit StopThread (ServerMainComponent& server) : juce::Thread ("ToviServerStop"), server_ (server) {}

    ~StopThread() override { stopThread (-1); }

    // Set on the message thread before each start, while the thread is not
    // running.
    bool serverWasRunning = false;

    void run() override
    {
        // The engine switch posts its own button update ("SERVER: ON").
        server_.engineSwitch().setSatelliteMode (false, kSvrFallbackSampleRate, kSvrFallbackBlockSize);

        // Asked to exit by the destructor: it finishes the stop itself, on
        // the message thread.
        if (threadShouldExit())
            return;

        ServerStartStop::finishClaimedStop (server_, serverWasRunning);

        server_.postToMessageThread ([] (ServerMainComponent& server)
        {
            server.controls().serverButton.setEnabled (true);
            server.controls().serverIpLabel.setText ("Server: Offline", juce::dontSendNotification);
        });
    }

private:
    ServerMainComponent& server_;
};

ServerButtonHandler::ServerButtonHandler (ServerMainComponent& server)
    : server_ (server), stopThread_ (std::make_unique<StopThread> (server))
{
}

ServerButtonHandler::~ServerButtonHandler() = default;

void ServerButtonHandler::serverButtonClicked()
{
    if (server_.engineSwitch().isSatelliteMode())
        stopPath();
    else
        startPath();
}

void ServerButtonHandler::startPath()
{
    server_.redetectServerAddress();

    if (! server_.isServerRunning())
        server_.startServer();

    // Whether or not the command server could start: the engine serves the
    // audio clients on its own.
    server_.engineSwitch().switchOnAtStoredFormat();

    server_.controls().showServerAddress (server_.detectedIp());
}

void ServerButtonHandler::stopPath()
{
    // The button stays disabled until the previous stop has posted its end,
    // its last step: at most that step's return is left to wait for.
    stopThread_->waitForThreadToExit (-1);

    // Claimed here, so that a client's start that reaches the message thread
    // while the thread works finds the stop under way and is refused.
    const auto claimed = ServerStartStop::claimStop (server_);
    if (! claimed.has_value())
        return;

    auto& controls = server_.controls();
    controls.serverButton.setEnabled (false);
    controls.serverButton.setButtonText ("Stopping...");
    controls.serverIpLabel.setText ("Server: Stopping...", juce::dontSendNotification);

    stopThread_->serverWasRunning = *claimed;
    tovi::platform::startThread (*stopThread_, tovi::platform::ThreadClass::normal);
}

void ServerButtonHandler::finishStop()
{
    stopThread_->signalThreadShouldExit();
    stopThread_->waitForThreadToExit (-1);

    if (server_.serverState() == ServerLifecycle::State::stopping)
        ServerStartStop::finishClaimedStop (server_, stopThread_->serverWasRunning);
}

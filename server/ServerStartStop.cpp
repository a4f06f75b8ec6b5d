#include "server/ServerStartStop.h"

#include "diagnostics/PatchLogger.h"
#include "diagnostics/ServerLog.h"
#include "server/MessageThreadStep.h"
#include "server/NetworkCallbacks.h"
#include "server/ServerIdentity.h"
#include "server/ServerMainComponent.h"
#include "server/StartupBanner.h"

namespace
{

constexpr const char* kNodeId = "server";

} // namespace

void ServerStartStop::start (ServerMainComponent& server)
{
    // Running needs nothing; a stop under way (the server button's, on its
    // own thread) still owns the command server and the audio streams.
    if (! server.lifecycle_.beginStart())
        return;

    server.audioServer_.prepare (static_cast<int> (server.currentSampleRate()), server.currentBlockSize());

    if (! server.commandServer_.isRunning())
    {
        tovi::printStartupBannerOnce();

        // The command server logs its own error line.
        if (! server.commandServer_.start (ToviNet::kNetCommandPort))
        {
            server.audioServer_.stop();
            server.lifecycle_.endStart (false);
            return;
        }
    }

    server.meterBroadcaster_.onMeterPacket = [&commandServer = server.commandServer_] (const ToviNet::MeterPacket& packet,
                                                                                         unsigned int size)
    {
        commandServer.broadcastCommand (ToviNet::CommandType::Meters, &packet, size);
    };
    server.meterBroadcaster_.start();

    registerNetworkCallbacks (server);

    server.audioStreamSenderTimer_ = std::make_unique<AudioStreamSenderTimer> (*server.engine_, server.commandServer_);
    server.audioStreamSenderTimer_->startTimer (AudioStreamSenderTimer::kIntervalMs);

    server.lifecycle_.endStart (true);

    auto& controls = server.controls_;
    controls.statusLabel.setText ("Status: RUNNING  [" + controls.selectedAddress() + "]", juce::dontSendNotification);
    controls.statusLabel.setColour (juce::Label::textColourId, juce::Colours::limegreen);
    controls.ipComboBox.setEnabled (false);

    server.commandServer_.broadcastServerControlState (ToviNet::ServerControlAction::StartServer, true, "Server started");

    toviServerLog (juce::String ("[BUILD] ver=") + tovi::kServerVersion
                   + " built=" + tovi::serverBuildDate() + " " + tovi::serverBuildTime());

    startDiagnostics (server);
}

void ServerStartStop::startDiagnostics (ServerMainComponent& server)
{
    // Only the first start of the process opens the session; it blocks the
    // message thread while it asks the power-management tool.
    ToviPatch::PatchLogger::initSession (kNodeId, tovi::kServerVersion,
                                         tovi::serverBuildDate(), tovi::serverBuildTime(),
                                         ToviPatch::patchLoggerSink);

    checkNodeId();

    ToviPatch::PatchLogger::getInstance().chainQueryFn = server.chainSnapshotProvider();
    ToviPatch::PatchLogger::startChainDebounce();
    ToviPatch::PatchLogger::emitChainSnapshotImpl (true);

    server.engine_->gapAlert_.reset();
    toviServerLog (juce::String::fromUTF8 ("[ALERT-RESET] gap-alert counters reset at server start — fire#=0"));
}

void ServerStartStop::checkNodeId()
{
    ToviPatch::setNodeId (kNodeId);

    juce::String id (ToviPatch::nodeId());
    if (id == kNodeId)
        return;

    juce::Logger::writeToLog ("[C9-WARN] nodeId-init-mismatch: expected='" + juce::String (kNodeId) + "' actual='" + id
                              + juce::String::fromUTF8 ("' — attempting recovery"));

    ToviPatch::setNodeId (kNodeId);
    id = ToviPatch::nodeId();

    const auto status = id == kNodeId ? juce::String ("success")
                                      : juce::String::fromUTF8 ("failed — write-once lock held by prior caller");
    juce::Logger::writeToLog ("[C9-WARN] nodeId-init-recovery: " + status + " nodeId='" + id + "'");
}

void ServerStartStop::stop (ServerMainComponent& server)
{
    if (! server.lifecycle_.beginStop())
    {
        toviServerLog (juce::String::fromUTF8 ("[stopServer] already stopped — skip"));
        return;
    }

    stopSteps (server);
    server.lifecycle_.endStop();
}

std::optional<bool> ServerStartStop::claimStop (ServerMainComponent& server)
{
    return server.lifecycle_.beginStopFromRest();
}

void ServerStartStop::finishClaimedStop (ServerMainComponent& server, bool serverWasRunning)
{
    if (serverWasRunning)
        stopSteps (server);
    else
        toviServerLog (juce::String::fromUTF8 ("[stopServer] already stopped — skip"));

    server.lifecycle_.endStop();
}

void ServerStartStop::stopSteps (ServerMainComponent& server)
{
    toviServerLog ("[stopServer] ENTER");

    // The window's controls and the message thread's timers belong to the
    // message thread; a stop from the server button's thread hands it each
    // such step (only the step: the message thread must stay free to run the
    // work that client handlers are waiting for while their threads are
    // stopped). There the last chain snapshot also sees the real chains.
    runOnMessageThread ([] { stopChainSnapshots(); });
    toviServerLog ("[stopServer] C9 chain debounce torn down");

    // Channel monitoring ends with the server; a client asks for it again.
    runOnMessageThread ([&server] { server.audioStreamSenderTimer_.reset(); });
    for (auto& fifo : server.engine_->tcpSendFifos_)
        fifo.active.store (false);
    server.engine_->tcpAudioStreamOn_.store (false);
    toviServerLog ("[stopServer] audio stream stopped");

    runOnMessageThread ([&server] { server.meterBroadcaster_.stop(); });
    toviServerLog ("[stopServer] meter broadcaster stopped");

    server.commandServer_.broadcastServerControlState (ToviNet::ServerControlAction::StopServer, true, "Server stopped");
    server.commandServer_.stopServer();
    runOnMessageThread ([&server] { server.clientDialogs_.allConnectionsEnded(); });
    toviServerLog ("[stopServer] command server stopped");

    server.audioServer_.stop();
    toviServerLog ("[stopServer] audio server stopped");

    runOnMessageThread ([&controls = server.controls_]
    {
        controls.statusLabel.setText ("Status: STOPPED", juce::dontSendNotification);
        controls.statusLabel.setColour (juce::Label::textColourId, juce::Colours::red);
        controls.ipComboBox.setEnabled (true);
    });
    toviServerLog ("[stopServer] EXIT");
}

void ServerStartStop::stopChainSnapshots()
{
    ToviPatch::PatchLogger::stopChainDebounce();
    ToviPatch::PatchLogger::flushPendingChainSnapshot();
    ToviPatch::PatchLogger::getInstance().chainQueryFn = nullptr;
}

#include "server/ServerControlHandlers.h"

#include "diagnostics/ServerLog.h"
#include "engine/EngineConstants.h"
#include "engine/EngineState.h"
#include "engine/EngineSwitch.h"
#include "engine/SatControlCodec.h"
#include "net/ToviAudioServer.h"
#include "net/ToviCommandServer.h"

#include <cmath>

namespace
{

using ToviNet::ServerControlAction;

// Rates closer than this are one rate.
constexpr double kSameRateTolerance = 0.5;

} // namespace

const char* ServerControlHandlers::replyText (ServerControlAction action) noexcept
{
    switch (action)
    {
        case ServerControlAction::StartServer:   return "Server started";
        case ServerControlAction::StopServer:    return "Server stopped";
        case ServerControlAction::RestartServer: return "Server restarted";
        case ServerControlAction::ScanPlugins:   return "Scan started";
        case ServerControlAction::AudioConfig:   return "Config sent";
        case ServerControlAction::LiveMode:      return "Live mode";
        case ServerControlAction::RehearsalMode: return "Rehearsal mode";
    }

    return "";
}

std::optional<ServerControlHandlers::Format>
ServerControlHandlers::requestedFormat (const ToviNet::ServerAudioDeviceChangePayload& change, Format current) noexcept
{
    const Format requested { change.sampleRate != 0 ? static_cast<double> (change.sampleRate) : current.sampleRate,
                             change.blockSize != 0 ? static_cast<int> (change.blockSize) : current.blockSize };

    if (std::abs (requested.sampleRate - current.sampleRate) < kSameRateTolerance
        && requested.blockSize == current.blockSize)
        return std::nullopt;

    return requested;
}

juce::String ServerControlHandlers::deviceChangeLine (Format from, Format to)
{
    return "[audio-device-change] reconfigure " + SatControlCodec::formatRate (from.sampleRate) + "/"
         + juce::String (from.blockSize) + juce::String::fromUTF8 (" \xe2\x86\x92 ")
         + SatControlCodec::formatRate (to.sampleRate) + "/" + juce::String (to.blockSize);
}

void ServerControlHandlers::serverControl (int clientId, ServerControlAction action) const
{
    // Taken now: by the time the work runs, the slot may hold another connection.
    const auto requester = services_.commandServer.connectionOf (clientId);
    services_.postToMessageThread ([handlers = *this, requester, action] { handlers.carryOut (requester, action); });
}

void ServerControlHandlers::carryOut (Requester requester, ServerControlAction action) const
{
    using State = ServerLifecycle::State;

    // A stop under way (the server button's, on its own thread) still owns
    // the command server and the audio streams: a start or restart is
    // refused until it has ended, and a stop needs nothing more.
    const auto state = services_.serverState();
    const bool refused = state == State::stopping
                      && (action == ServerControlAction::StartServer || action == ServerControlAction::RestartServer);

    switch (action)
    {
        case ServerControlAction::StartServer:
            if (state == State::stopped)
                startServerWithItsStreams();
            break;

        case ServerControlAction::StopServer:
            if (state == State::running)
                services_.stopServer();
            break;

        case ServerControlAction::RestartServer:
            if (refused)
                break;
            if (state == State::running)
                services_.stopServer();
            startServerWithItsStreams();
            break;

        case ServerControlAction::ScanPlugins:
            if (services_.scanForPluginsRemote)
                services_.scanForPluginsRemote (requester);
            break;

        case ServerControlAction::AudioConfig:
            break;

        case ServerControlAction::LiveMode:
            services_.liveMode = true;
            break;

        case ServerControlAction::RehearsalMode:
            services_.liveMode = false;
            break;
    }

    if (! services_.commandServer.isRunning())
        return;

    ToviNet::ServerControlStatePayload reply;
    reply.action = action;
    reply.success = refused ? 0 : 1;
    reply.message = refused ? kStopUnderWayText : replyText (action);

    const auto bytes = ToviNet::encodeRecord (reply);
    services_.commandServer.sendCommand (requester, ToviNet::CommandType::ServerControlState, bytes.data(),
                                         static_cast<uint32_t> (bytes.size()));
}

// A server stop closes the 64 audio streams while the engine goes on
// running; the engine's own switch-on opened them, so a start from a client
// opens them again, or the restarted server would pass no audio.
void ServerControlHandlers::startServerWithItsStreams() const
{
    services_.startServer();

    if (services_.serverState() != ServerLifecycle::State::running || ! services_.engineSwitch.isEngineRunning())
        return;

    for (int channel = 1; channel <= ToviNet::ToviAudioServer::kNumChannels; ++channel)
        services_.audioServer.openChannel (channel);
}

void ServerControlHandlers::audioInfoRequest (int clientId) const
{
    const auto requester = services_.commandServer.connectionOf (clientId);
    services_.postToMessageThread ([handlers = *this, requester] { handlers.sendAudioInfo (requester); });
}

void ServerControlHandlers::sendAudioInfo (Requester requester) const
{
    ToviNet::ServerAudioInfoPayload info;
    info.sampleRate = static_cast<uint32_t> (services_.engine.currentSampleRate_.load());
    info.blockSize = static_cast<uint32_t> (services_.engine.currentBlockSize_.load());

    if (! services_.commandServer.isRunning())
        return;

    const auto bytes = ToviNet::encodeRecord (info);
    services_.commandServer.sendCommand (requester, ToviNet::CommandType::ServerAudioInfo, bytes.data(),
                                         static_cast<uint32_t> (bytes.size()));
}

bool ServerControlHandlers::audioDeviceChange (const ToviNet::ServerAudioDeviceChangePayload& change) const
{
    // Every engine buffer holds at most kSvrMaxBlockSize frames; a larger
    // block would overrun them. A zero keeps the current size.
    if (change.blockSize > static_cast<uint32_t> (kSvrMaxBlockSize))
        return false;

    // The engine's clock runs at whatever rate it is given; the control
    // socket's range keeps a client from making it spin. A zero keeps the
    // current rate.
    if (change.sampleRate != 0 && (change.sampleRate < kSvrSatMinSampleRate || change.sampleRate > kSvrSatMaxSampleRate))
        return false;

    services_.postToMessageThread ([handlers = *this, change] { handlers.applyDeviceChange (change); });
    return true;
}

void ServerControlHandlers::applyDeviceChange (const ToviNet::ServerAudioDeviceChangePayload& change) const
{
    const Format current { services_.engine.currentSampleRate_.load(), services_.engine.currentBlockSize_.load() };
    const auto requested = requestedFormat (change, current);

    if (! requested)
        return;

    toviServerLog (deviceChangeLine (current, *requested));
    services_.engineSwitch.applyFormat (requested->sampleRate, requested->blockSize);
}

void ServerControlHandlers::install (Services services)
{
    auto& commandServer = services.commandServer;
    const auto handlers = std::make_shared<const ServerControlHandlers> (std::move (services));

    commandServer.onServerControl = [handlers] (int clientId, ToviNet::ServerControlAction action)
    {
        handlers->serverControl (clientId, action);
    };
    commandServer.onServerAudioInfoRequest = [handlers] (int clientId) { handlers->audioInfoRequest (clientId); };
    commandServer.onServerAudioDeviceChange = [handlers] (const ToviNet::ServerAudioDeviceChangePayload& change)
    {
        return handlers->audioDeviceChange (change);
    };
}

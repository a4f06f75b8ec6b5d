// The dispatcher of ToviCommandServer: the Hello gate, minimum sizes, the
// built-in commands and the calls into the callback slots with their replies.

#include "net/ToviCommandServer.h"

#include "diagnostics/NetworkLog.h"
#include "net/Vst3FileServer.h"
#include "platform/MonotonicClock.h"
#include "platform/PluginFolders.h"

namespace ToviNet
{

namespace
{
    // Calls a slot that takes the decoded record (and perhaps the client id).
    template <WireRecord Record, typename... Args>
    void deliver (const CallbackSlot<void (const Record&, Args...)>& slot,
                  const uint8_t* payload, uint32_t size, Args... args)
    {
        // The slot is read once into handler. When it is empty, the payload is not decoded at all.
        // A payload that fails to decode is dropped without any reply to the client.
        if (auto handler = slot.get())
        {
            Record record;

            if (decodeRecord (payload, size, record))
                (*handler) (record, args...);
        }
    }

    // Hello capabilities at or above this value make handleHello drop the connection instead of
    // acknowledging it.
    constexpr uint32_t kNetRefusedCapabilities = 0x10000;
}

// Serves the eight commands that are answered with PluginLoadAck. The request is decoded into
// Record, and the PluginLoadAckPayload returned by the handler goes back to the origin. Nothing is
// sent when the slot is empty or decoding fails.
template <WireRecord Record>
void ToviCommandServer::answerWithAck (const ClientConnection& origin,
                                       const CallbackSlot<PluginLoadAckPayload (const Record&)>& slot,
                                       const uint8_t* payload, uint32_t size)
{
    if (auto handler = slot.get())
    {
        Record request;

        if (decodeRecord (payload, size, request))
            replyRecord (origin, CommandType::PluginLoadAck, (*handler) (request));
    }
}

// Resolves the client id to its connection first. A serial of 0 from connectionOf means there is
// no live connection, so commands from a client that is already gone are dropped.
void ToviCommandServer::handleIncomingCommand (int clientId, const CommandHeader& header, const uint8_t* payload)
{
    if (const auto origin = connectionOf (clientId); origin.serial != 0)
        dispatch (origin, header, payload);
}

void ToviCommandServer::dispatch (const ClientConnection& origin, const CommandHeader& header, const uint8_t* payload)
{
    const auto type = header.type;
    const auto size = header.payloadSize;
    // The table entry from findCommand supplies the direction, the Hello gate and the minimum
    // payload size used below.
    const auto* info = findCommand (type);

    // Unknown codes and codes the server only sends are ignored.
    if (info == nullptr || info->direction != CommandDirection::clientToServer)
        return;

    // Commands gated on Hello are dropped until handleHello has marked the connection. The check
    // and the stamp of handlingSinceMs both happen under clientsLock, the same lock that
    // markActive and endHandling take.
    if (info->gate == HelloGate::requiresHello)
    {
        const juce::ScopedLock lock (clientsLock);
        auto* client = findConnection_locked (origin);

        if (client == nullptr || ! client->helloReceived)
            return;

        // Stamps the start of handling. endHandling later adds the time spent since then to
        // lastActivityMs, so a slow handler does not make the client look idle.
        client->handlingSinceMs = tovi::platform::monotonicMillis();
    }

    // Built from the server and the origin, and destroyed when dispatch returns, on every path
    // below, including the return for a short payload.
    const HandlingTime handling { *this, origin };

    // A payload shorter than the minimum in the table is dropped before any handler or decoder
    // sees it; with a minimum of 8, a 4-byte payload goes no further.
    if (size < info->minPayloadBytes)
        return;

    switch (type)
    {
        case CommandType::Hello:              handleHello (origin, payload, size); break;
        // Goodbye gets no reply; the connection is removed at once.
        case CommandType::Goodbye:            removeConnection (origin); break;
        case CommandType::Heartbeat:          handleHeartbeat (origin); break;

        case CommandType::SessionInfoQuery:
        // Both codes get the same SessionInfo reply.
        case CommandType::SessionInfoRequest: sendSessionInfo (origin); break;

        // ParamChange and PluginParamChange pass the client id of the sender along, unlike the
        // other plain deliveries.
        case CommandType::ParamChange:        deliver (onParamChange, payload, size, origin.clientId); break;
        case CommandType::PluginParamChange:  deliver (onPluginParamChange, payload, size, origin.clientId); break;
        case CommandType::ChannelUpdate:      deliver (onChannelUpdate, payload, size); break;
        case CommandType::RoutingUpdate:      deliver (onRoutingUpdate, payload, size); break;
        case CommandType::PluginSlotState:    deliver (onPluginSlotState, payload, size); break;
        case CommandType::PluginSidechain:    deliver (onPluginSidechain, payload, size); break;

        case CommandType::ChannelBypass:
            if (auto handler = onChannelBypass.get())
            {
                ChannelBypassPayload bypass;

                // The wire field is a number; any nonzero value reaches the handler as true.
                if (decodeRecord (payload, size, bypass))
                    (*handler) (bypass.channel, bypass.bypass != 0, origin.clientId);
            }
            break;

        case CommandType::Reserved0600:
            if (auto handler = onReserved0600.get())
            {
                Reserved0600Payload reserved;

                if (decodeRecord (payload, size, reserved))
                    (*handler) (reserved.value);
            }
            break;

        case CommandType::PluginListRequest:
            if (auto handler = onPluginListRequest.get())
            {
                OutgoingFrame frame;

                {
                    // pluginListBuild_ allows one list build at a time; the handler runs and the
                    // frame is encoded while it is held.
                    const std::scoped_lock building (pluginListBuild_);
                    auto list = (*handler)();

                    // A null list from the handler is replaced by a default PluginListPayload, so
                    // the client still gets a PluginList reply.
                    if (list == nullptr)
                        list = std::make_unique<PluginListPayload>();

                    // The encoded bytes are held in a shared pointer to a const vector, so the
                    // frame can be passed to sendFrame after the lock is released.
                    frame = std::make_shared<const std::vector<uint8_t>> (encodeFrame (CommandType::PluginList, *list));
                }

                // Outside the lock: a reply on the client's own thread waits
                // while that client is slow to read.
                sendFrame (origin, frame);
            }
            break;

        case CommandType::PluginLoad:         answerWithAck (origin, onPluginLoad, payload, size); break;
        case CommandType::PluginUnload:       answerWithAck (origin, onPluginUnload, payload, size); break;
        case CommandType::PluginPresetLoad:   answerWithAck (origin, onPluginPresetLoad, payload, size); break;
        case CommandType::PluginMove:         answerWithAck (origin, onPluginMove, payload, size); break;
        case CommandType::PluginCopy:         answerWithAck (origin, onPluginCopy, payload, size); break;
        case CommandType::FxChainCopy:        answerWithAck (origin, onFxChainCopy, payload, size); break;
        case CommandType::ChannelSwap:        answerWithAck (origin, onChannelSwap, payload, size); break;
        case CommandType::ChannelMove:        answerWithAck (origin, onChannelMove, payload, size); break;

        case CommandType::PluginParamRequest: handlePluginParamRequest (origin, payload, size); break;

        case CommandType::PluginPresetRequest:
            if (auto handler = onPluginPresetRequest.get())
            {
                PluginPresetRequestPayload request;

                // When the handler returns nothing, no PluginPresetList is sent.
                if (decodeRecord (payload, size, request))
                    if (auto presets = (*handler) (request))
                        replyRecord (origin, CommandType::PluginPresetList, *presets);
            }
            break;

        // A state set gets no reply and does not use the origin.
        case CommandType::PluginStateSet:     handlePluginStateSet (payload, size); break;

        case CommandType::RemoteScanRequest:
            if (auto handler = onRemoteScanRequest.get())
                (*handler) (origin.clientId);
            break;

        case CommandType::ServerControl:
            if (auto handler = onServerControl.get())
            {
                ServerControlPayload control;

                if (decodeRecord (payload, size, control))
                    (*handler) (origin.clientId, control.action);
            }
            break;

        case CommandType::ServerAudioInfoRequest:
            if (auto handler = onServerAudioInfoRequest.get())
                (*handler) (origin.clientId);
            break;

        case CommandType::ServerAudioDeviceChange: handleServerAudioDeviceChange (origin, payload, size); break;

        case CommandType::ServerDialogResponse:
            if (auto handler = onServerDialogResponse.get())
            {
                ServerDialogResponsePayload response;

                if (decodeRecord (payload, size, response))
                    (*handler) (origin.clientId, response);
            }
            break;

        case CommandType::AudioStreamStart:
        case CommandType::AudioStreamStop:
            // One case serves both codes: the slot is chosen by type and then read once.
            if (auto handler = (type == CommandType::AudioStreamStart ? onAudioStreamStart : onAudioStreamStop).get())
            {
                // Only the channel is read, whatever the client sent after it.
                AudioStreamRequestPayload request;

                if (decodeRecord (payload, size, request))
                    (*handler) (origin.clientId, request);
            }
            break;

        // A fresh Vst3FileServer is built for each request, bound to the user's VST3 folder and to
        // this origin.
        case CommandType::Vst3ListRequest:    vst3Files (origin).sendList(); break;

        case CommandType::Vst3FileRequest:
            // The request is decoded in the initializer of the if; a request that fails to decode
            // gets no reply, not even a Vst3FileError.
            if (Vst3FileRequestPayload request; decodeRecord (payload, size, request))
                vst3Files (origin).sendRequestedFiles (request);
            break;

        default:
            break;
    }
}

// The sender lambda captures origin by value, so it keeps its own copy for the whole transfer.
Vst3FileServer ToviCommandServer::vst3Files (const ClientConnection& origin)
{
    // The heartbeats a client sends during a long download wait unread
    // behind it, so every chunk the client takes counts as a sign of life.
    return { tovi::platform::userVst3Folder(),
             [this, origin] (CommandType type, const void* data, uint32_t size)
             {
                 // A failed reply returns false, which makes sendVST3FileChunked stop the file at
                 // that chunk.
                 if (! reply (origin, type, data, size))
                     return false;

                 markActive (origin);
                 return true;
             } };
}

void ToviCommandServer::handleHello (const ClientConnection& origin, const uint8_t* payload, uint32_t size)
{
    // Clients send 80 to 112 bytes; what they leave out reads as zero.
    HelloPayload hello;

    // A payload that fails to decode is ignored: no HelloAck is sent and the connection stays
    // unmarked, so gated commands keep being dropped.
    if (! decodeRecord (payload, size, hello))
        return;

    // Refused capabilities end the connection before it is marked, so the client never gets
    // HelloAck.
    if (hello.capabilities >= kNetRefusedCapabilities)
    {
        removeConnection (origin);
        return;
    }

    {
        const juce::ScopedLock lock (clientsLock);

        if (auto* client = findConnection_locked (origin))
        {
            client->clientName = hello.clientName.toString();
            client->helloReceived = true;
            client->lastActivityMs = tovi::platform::monotonicMillis();
            // The recipients are republished under the same lock that set helloReceived, and
            // onClientConnected also runs while clientsLock is held.
            publishRecipients_locked();

            if (auto connected = onClientConnected.get())
                (*connected) (*client);
        }
    }

    // HelloAck goes out before SessionInfo, and both go out after the lock is released.
    sendCommand (origin, CommandType::HelloAck, nullptr, 0);
    sendSessionInfo (origin);
}

void ToviCommandServer::handleHeartbeat (const ClientConnection& origin)
{
    // The heartbeat refreshes lastActivityMs before the ack is sent.
    markActive (origin);
    reply (origin, CommandType::HeartbeatAck, nullptr, 0);
}

void ToviCommandServer::markActive (const ClientConnection& origin)
{
    const juce::ScopedLock lock (clientsLock);

    if (auto* client = findConnection_locked (origin))
        client->lastActivityMs = tovi::platform::monotonicMillis();
}

// Example: with handlingSinceMs 1000, now 1500 and lastActivityMs 900, lastActivityMs becomes
// 1400. A handlingSinceMs of 0 means no gated command is being handled, so nothing changes.
void ToviCommandServer::endHandling (const ClientConnection& origin)
{
    const juce::ScopedLock lock (clientsLock);
    auto* client = findConnection_locked (origin);

    if (client == nullptr || client->handlingSinceMs == 0)
        return;

    client->lastActivityMs += tovi::platform::monotonicMillis() - client->handlingSinceMs;
    client->handlingSinceMs = 0;
}

void ToviCommandServer::sendSessionInfo (const ClientConnection& origin)
{
    SessionInfoPayload info;

    // Without a handler, the client still gets a SessionInfo in which only the default server name
    // is set.
    if (auto handler = onSessionInfoRequest.get())
        info = (*handler)();
    else
        info.serverName = "TOVI LIVE Server";

    replyRecord (origin, CommandType::SessionInfo, info);
}

void ToviCommandServer::handlePluginParamRequest (const ClientConnection& origin, const uint8_t* payload, uint32_t size)
{
    const auto handler = onPluginParamRequest.get();
    PluginParamRequestPayload request;

    if (handler == nullptr || ! decodeRecord (payload, size, request))
        return;

    // A null list ends the request with no reply, and the plug-in state is then not sent either.
    const auto list = (*handler) (request);

    if (list == nullptr)
        return;

    // The parameter list goes out before the state, so the client receives PluginParamList first.
    replyRecord (origin, CommandType::PluginParamList, *list);

    if (const auto stateRequest = onPluginStateRequest.get())
    {
        const auto state = (*stateRequest) (request.channel, request.slot);

        // An empty state sends nothing beyond the parameter list.
        if (state.isEmpty())
            return;

        PluginStatePayload head;
        head.channel = request.channel;
        head.slot = request.slot;

        // A sampler or a convolution reverb may hold more than a frame
        // carries. The head alone, with size 0, tells the client that the
        // state exists and did not come, without losing the connection.
        if (state.getSize() > kNetMaxStateBytes)
        {
            logNetworkEvent ("net-state-too-large-" + juce::String (request.channel) + "-" + juce::String (request.slot),
                             "[net] WARN: state of channel " + juce::String (request.channel) + " slot "
                                 + juce::String (request.slot) + " is " + juce::String (state.getSize())
                                 + " bytes, more than a PluginState carries (" + juce::String (kNetMaxStateBytes)
                                 + "): sent with size 0");
            replyRecord (origin, CommandType::PluginState, head);
            return;
        }

        // encodeStateBlock joins the head and the state bytes into one PluginState payload.
        const auto bytes = encodeStateBlock (head, { static_cast<const uint8_t*> (state.getData()), state.getSize() });
        sendCommand (origin, CommandType::PluginState, bytes.data(), static_cast<uint32_t> (bytes.size()));
    }
}

void ToviCommandServer::handlePluginStateSet (const uint8_t* payload, uint32_t size)
{
    if (auto handler = onPluginStateSet.get())
    {
        PluginStateSetPayload head;
        std::span<const uint8_t> state;

        // decodeStateBlock splits the payload into its head and the state bytes. The handler gets
        // the pointer to those bytes with head.size as their length. No reply is sent in either
        // case.
        if (decodeStateBlock (payload, size, head, state))
            (*handler) (head.channel, head.slot, state.data(), head.size);
    }
}

void ToviCommandServer::handleServerAudioDeviceChange (const ClientConnection& origin, const uint8_t* payload, uint32_t size)
{
    ServerControlStatePayload state;
    // The reply's action is AudioConfig in every outcome.
    state.action = ServerControlAction::AudioConfig;

    if (auto handler = onServerAudioDeviceChange.get())
    {
        ServerAudioDeviceChangePayload change;

        // A change that fails to decode gets no reply at all, unlike the case without a handler
        // below.
        if (! decodeRecord (payload, size, change))
            return;

        const bool updated = (*handler) (change);
        state.success = updated ? 1 : 0;
        state.message = updated ? "Audio device updated" : "Failed to update device";
    }
    else
    {
        state.message = "Not supported";
    }

    replyRecord (origin, CommandType::ServerControlState, state);

    // After the ServerControlState reply, the audio-info handler is called for this client,
    // whether or not the change worked.
    if (auto infoHandler = onServerAudioInfoRequest.get())
        (*infoHandler) (origin.clientId);
}

} // namespace ToviNet

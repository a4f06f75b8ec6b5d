#pragma once

#include "net/CallbackSlot.h"
#include "net/ConnectedClient.h"
#include "net/ListenSocket.h"
#include "net/ToviProtocol.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ToviNet
{

class Vst3FileServer;

constexpr int kNetCommandPort = 47200;
constexpr int kNetListenBacklog = 128;

// A client that greeted is dropped when neither Hello nor Heartbeat came for
// this long; the accept thread looks at most every kNetSweepIntervalMs and
// waits up to kNetAcceptWaitMs at a time for a connection.
constexpr int kNetClientTimeoutMs = 10'000;
constexpr int kNetSweepIntervalMs = 2000;
constexpr int kNetAcceptWaitMs = 500;

// How long a stop waits for each of the server's threads before it goes on.
constexpr int kNetThreadStopWaitMs = 2000;

// Every send holds the client lock. A client that takes no bytes for
// kNetSendStallLimitMs, or cannot take one frame within kNetSendFrameLimitMs,
// is cut off, so it never holds up the other senders for longer. A client
// that stops reading is often still taken bytes in trickles for a while as
// the system's buffers grow, hence the second limit. The largest frame, the
// 3.6 MB plug-in list, needs under 0.5 s at 100 Mbit/s.
constexpr int kNetSendStallLimitMs = 2000;
constexpr int kNetSendFrameLimitMs = 5000;

constexpr int kNetMaxBroadcastClients = 32;
constexpr int kNetStateIntervalMs = 500;
constexpr int kNetStateSleepSliceMs = 50;

// Sync clients receive everything the others receive but are not counted.
inline constexpr const char* kNetSyncClientPrefix = "Dizirevo-Zazo";

// The TCP command server: listens on all interfaces, keeps one record and
// one handler thread per connection, reads frames and dispatches them on the
// connection's own thread into the callback slots, sends replies and
// broadcasts, drops clients that fall silent after their Hello, and pushes
// the mixer state every 500 ms.
//
// Threads: the accept thread ("ToviCommandServer", this juce::Thread), one
// "ToviCmd_Client<id>" handler thread per connection and the
// "ToviStateBroadcast" thread. start and stopServer come from the owner's
// thread (message thread or the server button's thread); the send,
// broadcast and query functions from any thread. clientsLock guards the
// client table and is held for the whole of every send; no thread waits for
// a handler thread while holding it.
class ToviCommandServer : public juce::Thread
{
public:
    class ClientHandler;
    class StateBroadcasterThread;

    ToviCommandServer();
    ~ToviCommandServer() override;

    // Opens the listener on 0.0.0.0:port and starts the threads. True when
    // the server runs afterwards (also when it already ran).
    bool start (int port);

    bool isRunning() const noexcept;

    // Stops the threads and drops every client without disconnect
    // notifications. Idempotent. Never from one of the server's own threads
    // (a handler or the state broadcaster): the stop waits for them.
    void stopServer();

    // Removes one client, then runs the disconnect notification on the
    // calling thread. The caller must not hold clientsLock.
    void removeClient (int clientId);

    // The removal itself, for a caller that holds clientsLock; returns the
    // disconnect notification to run once the lock is released (empty when
    // there is none).
    std::function<void()> removeClient_locked (int clientId);

    // The client's dotted IPv4 address; empty for an unknown id or free slot.
    juce::String getClientAddress (int clientId) const;

    // Handler threads: acts on one well-framed message of the client
    // (payload holds header.payloadSize bytes) and returns when the command
    // and its replies are done.
    void handleIncomingCommand (int clientId, const CommandHeader& header, const uint8_t* payload);

    // Any thread: frames and writes one message to one client. Silent on
    // failure; a client that stopped reading is cut off (see above).
    void sendCommand (int clientId, CommandType type, const void* data, uint32_t size);

    // Any thread: one message to the broadcast set, the first 32 clients
    // (by slot) that have sent Hello, sync clients included.
    void broadcastCommand (CommandType type, const void* data, uint32_t size);
    void broadcastServerControlState (ServerControlAction action, bool success, const char* message);
    void broadcastPluginParamChangeExcept (int exceptClientId, const PluginParamChangePayload& change);

    // Any thread: clients that have sent Hello, sync clients not counted.
    int getConnectedClientCount() const;

    // Callback slots, filled by the server core. Each runs on the handler
    // thread of the client whose command it serves, without any lock held,
    // except: onClientConnected runs with clientsLock held (it must not wait
    // for another thread), onClientDisconnected on the thread that removed
    // the client after the lock is released, and onMixerStateRequest on the
    // state broadcaster thread. Record arguments point into the received
    // payload and are valid only during the call.
    CallbackSlot<void (const ParamChangePayload&, int clientId)> onParamChange;
    CallbackSlot<void (uint32_t channel, bool bypass, int clientId)> onChannelBypass;
    CallbackSlot<void (const ConnectedClient&)> onClientConnected;
    CallbackSlot<void (const ConnectedClient&)> onClientDisconnected;
    CallbackSlot<SessionInfoPayload()> onSessionInfoRequest;
    CallbackSlot<MixerStatePayload()> onMixerStateRequest;
    CallbackSlot<void (const ChannelUpdatePayload&)> onChannelUpdate;
    CallbackSlot<void (const RoutingUpdatePayload&)> onRoutingUpdate;
    CallbackSlot<void (uint32_t)> onReserved0600;
    CallbackSlot<std::unique_ptr<PluginListPayload>()> onPluginListRequest;
    CallbackSlot<PluginLoadAckPayload (const PluginLoadPayload&)> onPluginLoad;
    CallbackSlot<PluginLoadAckPayload (const PluginUnloadPayload&)> onPluginUnload;
    CallbackSlot<std::unique_ptr<PluginParamListPayload> (const PluginParamRequestPayload&)> onPluginParamRequest;
    CallbackSlot<void (const PluginParamChangePayload&, int clientId)> onPluginParamChange;
    CallbackSlot<std::unique_ptr<PluginPresetListPayload> (const PluginPresetRequestPayload&)> onPluginPresetRequest;
    CallbackSlot<PluginLoadAckPayload (const PluginPresetLoadPayload&)> onPluginPresetLoad;
    CallbackSlot<void (int clientId)> onRemoteScanRequest;
    CallbackSlot<PluginLoadAckPayload (const PluginMovePayload&)> onPluginMove;
    CallbackSlot<PluginLoadAckPayload (const PluginCopyPayload&)> onPluginCopy;
    CallbackSlot<PluginLoadAckPayload (const FxChainCopyPayload&)> onFxChainCopy;
    CallbackSlot<PluginLoadAckPayload (const ChannelSwapPayload&)> onChannelSwap;
    CallbackSlot<PluginLoadAckPayload (const ChannelMovePayload&)> onChannelMove;
    CallbackSlot<void (const PluginSlotStatePayload&)> onPluginSlotState;
    CallbackSlot<void (const PluginSidechainPayload&)> onPluginSidechain;
    CallbackSlot<void (uint32_t channel, uint32_t slot, const void* data, uint32_t size)> onPluginStateSet;
    CallbackSlot<juce::MemoryBlock (uint32_t channel, uint32_t slot)> onPluginStateRequest;
    CallbackSlot<void (int clientId, ServerControlAction)> onServerControl;
    CallbackSlot<void (int clientId)> onServerAudioInfoRequest;
    CallbackSlot<bool (const ServerAudioDeviceChangePayload&)> onServerAudioDeviceChange;
    CallbackSlot<void (int clientId, const ServerDialogResponsePayload&)> onServerDialogResponse;
    CallbackSlot<void (int clientId, const AudioStreamRequestPayload&)> onAudioStreamStart;
    CallbackSlot<void (int clientId, const AudioStreamRequestPayload&)> onAudioStreamStop;

    // The accept loop with its silence sweep.
    void run() override;

private:
    // A connection as one handler thread knows it: its slot and its socket.
    // The slot may serve a newer connection by the time a command's reply is
    // due; the socket tells the two apart.
    struct Origin
    {
        int clientId;
        const ClientSocket* socket;
    };

    using BroadcastTargets = std::array<Origin, kNetMaxBroadcastClients>;

    ConnectedClient* findClient_locked (int clientId) const;
    ConnectedClient* findOrigin_locked (const Origin& origin) const;

    void acceptConnection (ListenSocket::Connection connection);
    void sweepSilentClients();
    void removeOrigin (const Origin& origin);

    void dispatch (const Origin& origin, const CommandHeader& header, const uint8_t* payload);
    void handleHello (const Origin& origin, const uint8_t* payload, uint32_t size);
    void handleHeartbeat (const Origin& origin);
    // Counts as a Hello or Heartbeat for the silence sweep.
    void markActive (const Origin& origin);
    void sendSessionInfo (const Origin& origin);
    template <WireRecord Record>
    void answerWithAck (const Origin& origin,
                        const CallbackSlot<PluginLoadAckPayload (const Record&)>& slot,
                        const uint8_t* payload, uint32_t size);

    void handlePluginParamRequest (const Origin& origin, const uint8_t* payload, uint32_t size);
    void handlePluginStateSet (const uint8_t* payload, uint32_t size);
    void handleServerAudioDeviceChange (const Origin& origin, const uint8_t* payload, uint32_t size);

    // Sends to the origin's connection only while the slot still holds it.
    // False when the origin is gone or the frame was not written whole.
    bool reply (const Origin& origin, CommandType type, const void* data, uint32_t size);

    template <WireRecord Record>
    void replyRecord (const Origin& origin, CommandType type, const Record& record)
    {
        const auto bytes = encodeRecord (record);
        reply (origin, type, bytes.data(), static_cast<uint32_t> (bytes.size()));
    }

    // The user's VST3 folder, served to the origin alone: every message of
    // a listing or download goes out through one call of reply.
    Vst3FileServer vst3Files (const Origin& origin);

    bool writeFrame_locked (ClientSocket& socket, CommandType type, const void* data, uint32_t size);
    size_t collectBroadcastTargets (BroadcastTargets& targets, int exceptClientId) const;
    void sendToTargets (const BroadcastTargets& targets, size_t count, CommandType type, const void* data, uint32_t size);

    friend class ClientHandler;
    friend class StateBroadcasterThread;

    std::vector<std::unique_ptr<ClientHandler>> retiredHandlers;
    std::unique_ptr<ListenSocket> listener;
    std::vector<std::unique_ptr<ConnectedClient>> clients;
    std::vector<std::unique_ptr<ClientHandler>> handlers;
    std::unique_ptr<StateBroadcasterThread> stateBroadcaster;
    juce::CriticalSection clientsLock; // recursive, priority-inheriting
    std::atomic<bool> running { false };
    int listenerPort_ = 0;

    JUCE_DECLARE_NON_COPYABLE (ToviCommandServer)
};

} // namespace ToviNet

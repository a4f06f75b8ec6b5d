#pragma once

#include "net/CallbackSlot.h"
#include "net/ClientWriter.h"
#include "net/ConnectedClient.h"
#include "net/ListenSocket.h"
#include "net/ToviProtocol.h"
#include "platform/DescriptorReserve.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ToviNet
{

class Vst3FileServer;

constexpr int kNetCommandPort = 47200;
constexpr int kNetListenBacklog = 128;

// A client that greeted is dropped when neither Hello nor Heartbeat came for
// this long, not counting the time its commands took to handle (its
// Heartbeats wait unread behind a long plug-in load or file download); the
// accept thread looks at most every kNetSweepIntervalMs and waits up to
// kNetAcceptWaitMs at a time for a connection.
constexpr int kNetClientTimeoutMs = 10'000;
constexpr int kNetSweepIntervalMs = 2000;
constexpr int kNetAcceptWaitMs = 500;

// How long a stop waits for each of the server's threads before it goes on.
constexpr int kNetThreadStopWaitMs = 2000;

// Each connection has its own outgoing queue and writer thread. A client
// whose queued bytes would pass kNetSendBacklogLimitBytes, or that takes no
// bytes for kNetSendStallLimitMs while a frame waits, is dropped. The limit
// holds the largest frame, the 3.6 MB plug-in list, with room for the
// regular traffic behind it.
constexpr int kNetSendStallLimitMs = 2000;
constexpr size_t kNetSendBacklogLimitBytes = 8u << 20;

// A connection must greet within this long after its accept, or it is closed.
constexpr int kNetHelloTimeoutMs = 10'000;

// More open connections than this are refused (closed at once, logged).
constexpr int kNetDefaultMaxConnections = 64;

// After an accept that failed for lack of resources (no descriptor left),
// the accept thread waits this long before it tries again.
constexpr int kNetAcceptBackoffMs = 250;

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
// client table; no socket is written under it, and no thread waits for a
// handler thread while holding it. Sends, broadcasts and the client count
// never take it: they read the published recipients (see below).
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

    // A connection as a reply addresses it: its slot, and a serial that no
    // other connection of this server ever carries, so that a reply prepared
    // for a connection that has gone never reaches a later one in its slot.
    struct ClientConnection
    {
        int clientId = -1;
        uint64_t serial = 0; // 0: no connection
    };

    // Any thread: the connection a reply for this client id goes to. On the
    // client's own handler thread it is the connection whose command runs
    // there, even when the slot has meanwhile been given to another one;
    // elsewhere, the connection now in the slot (serial 0 for a free slot).
    // Work that answers later (posted to the message thread) takes it when
    // the command arrives.
    ClientConnection connectionOf (int clientId) const;

    // Any thread: frames one message and queues it for one connection;
    // nothing when that connection has gone. Never waits for another
    // client. On the connection's own handler thread it waits while the
    // client's queue is full and the client keeps taking bytes, so a large
    // reply streams out at the client's pace; elsewhere a full queue drops
    // the client. A payload larger than kNetMaxPayloadBytes is never sent,
    // only logged. Silent on failure.
    void sendCommand (const ClientConnection& to, CommandType type, const void* data, uint32_t size);

    // As above, to connectionOf (clientId).
    void sendCommand (int clientId, CommandType type, const void* data, uint32_t size);

    // Any thread: one message to the broadcast set, every client that has
    // sent Hello (in slot order), sync clients included. Each recipient has
    // its own queue, so the set needs no bound of its own beyond the
    // connection limit: a client never misses broadcasts for the clients
    // that greeted before it.
    void broadcastCommand (CommandType type, const void* data, uint32_t size);
    void broadcastServerControlState (ServerControlAction action, bool success, const char* message);
    void broadcastPluginParamChangeExcept (int exceptClientId, const PluginParamChangePayload& change);

    // Any thread: clients that have sent Hello, sync clients not counted.
    int getConnectedClientCount() const;

    // The most connections open at once; a connection beyond them is closed
    // at once and logged. Any thread; kNetDefaultMaxConnections until set.
    void setMaxConnections (int maxConnections) noexcept;

    // Callback slots, filled by the server core. Each runs on the handler
    // thread of the client whose command it serves, without any lock held,
    // except: onClientConnected runs with clientsLock held (it must not wait
    // for another thread), onClientDisconnected on the thread that removed
    // the client after the lock is released, onMixerStateRequest on the
    // state broadcaster thread, and onPluginListRequest one call at a time
    // (it must not wait for another client). Record arguments point into the
    // received payload and are valid only during the call.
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
    ConnectedClient* findClient_locked (int clientId) const;
    ConnectedClient* findConnection_locked (const ClientConnection& connection) const;

    void acceptConnection (ListenSocket::Connection connection);
    void sweepSilentClients();
    void removeConnection (const ClientConnection& connection);
    void logAcceptFailure (int error);

    void dispatch (const ClientConnection& origin, const CommandHeader& header, const uint8_t* payload);
    void handleHello (const ClientConnection& origin, const uint8_t* payload, uint32_t size);
    void handleHeartbeat (const ClientConnection& origin);
    // Counts as a Hello or Heartbeat for the silence sweep.
    void markActive (const ClientConnection& origin);

    // Ends the handling of one command of a greeted client: the time it took
    // moves the client's last activity on (see ConnectedClient).
    void endHandling (const ClientConnection& origin);

    struct HandlingTime
    {
        ToviCommandServer& server;
        const ClientConnection& origin;

        ~HandlingTime() { server.endHandling (origin); }
    };
    void sendSessionInfo (const ClientConnection& origin);
    template <WireRecord Record>
    void answerWithAck (const ClientConnection& origin,
                        const CallbackSlot<PluginLoadAckPayload (const Record&)>& slot,
                        const uint8_t* payload, uint32_t size);

    void handlePluginParamRequest (const ClientConnection& origin, const uint8_t* payload, uint32_t size);
    void handlePluginStateSet (const uint8_t* payload, uint32_t size);
    void handleServerAudioDeviceChange (const ClientConnection& origin, const uint8_t* payload, uint32_t size);

    // Queues a message for the origin's connection only while the slot still
    // holds it. False when the origin is gone or the message was not queued
    // (the connection closed, or it was dropped for its backlog).
    bool reply (const ClientConnection& origin, CommandType type, const void* data, uint32_t size);

    template <WireRecord Record>
    void replyRecord (const ClientConnection& origin, CommandType type, const Record& record)
    {
        sendFrame (origin, std::make_shared<const std::vector<uint8_t>> (encodeFrame (type, record)));
    }

    bool sendFrame (const ClientConnection& to, const OutgoingFrame& frame);

    // The user's VST3 folder, served to the origin alone: every message of
    // a listing or download goes out through one call of reply.
    Vst3FileServer vst3Files (const ClientConnection& origin);

    // One slot of the client table as senders see it.
    struct Recipient
    {
        uint64_t serial = 0; // 0: a free slot
        std::shared_ptr<ClientWriter> writer;
        bool greeted = false; // in the broadcast set
        bool counted = false; // greeted, and not a sync client
    };

    using Recipients = std::vector<Recipient>; // indexed by slot

    // Replaces the published recipients with the table as it now is. Called
    // under clientsLock after every change of a slot, a greeting or a name.
    void publishRecipients_locked();

    // Queues the frame for the connection, when it is one of the recipients.
    bool post (const Recipients& recipients, const ClientConnection& to, const OutgoingFrame& frame) const;

    void broadcastExcept (int exceptClientId, CommandType type, const void* data, uint32_t size);

    friend class ClientHandler;
    friend class StateBroadcasterThread;

    std::vector<std::unique_ptr<ClientHandler>> retiredHandlers;
    std::unique_ptr<ListenSocket> listener;
    std::vector<std::unique_ptr<ConnectedClient>> clients;
    std::vector<std::unique_ptr<ClientHandler>> handlers;
    std::unique_ptr<StateBroadcasterThread> stateBroadcaster;
    juce::CriticalSection clientsLock; // recursive, priority-inheriting

    // What sends, broadcasts and the client count read instead of the table:
    // a whole copy, replaced and never changed, so that they never wait for
    // clientsLock. Connection storms keep that lock busy (the accept thread
    // holds it through thread starts, a greeting through the connection
    // callback) and would otherwise stall the mixer state, the worker load
    // and every reply behind them. A stale copy is harmless: a removed
    // connection's writer is stopped before the copy is replaced, and a
    // serial never returns.
    std::atomic<std::shared_ptr<const Recipients>> recipients_ { std::make_shared<const Recipients>() };
    std::atomic<bool> running { false };

    // Plug-in lists are built one at a time: each reply is 3.6 MB of fresh
    // memory, filled twice. Built at once for many connections, their page
    // faults contend with each other and take several times the processor
    // time, starving every other thread of the server, the state
    // broadcaster among them.
    std::mutex pluginListBuild_;
    std::atomic<int> maxConnections_ { kNetDefaultMaxConnections };
    int listenerPort_ = 0;
    uint64_t lastSerial_ = 0;  // clientsLock
    int acceptFailures_ = 0;   // accept thread only: failures since the last accept
    tovi::platform::DescriptorReserve descriptorReserve_; // accept thread only

    JUCE_DECLARE_NON_COPYABLE (ToviCommandServer)
};

} // namespace ToviNet

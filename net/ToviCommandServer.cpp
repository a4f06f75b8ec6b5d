/*
 * Runs the command server's accept loop and keeps its client table. acceptConnection takes a free
 * slot under clientsLock and gives the connection a fresh serial, a ClientWriter and a
 * ClientHandler thread. It then publishes a copy of the table as the recipients. Sends and
 * broadcasts read only that copy and check the slot and serial, so they never take clientsLock. A
 * removal, explicit or by the periodic sweep, stops the writer, empties the slot, republishes and
 * retires the handler; its disconnect notification runs after the lock is released. stopServer
 * ends the broadcaster, the accept thread and then every handler before it frees the listener.
 */
#include "net/ToviCommandServer.h"

#include "diagnostics/NetworkLog.h"
#include "net/ClientHandler.h"
#include "net/StateBroadcasterThread.h"
#include "platform/MonotonicClock.h"
#include "platform/ThreadLauncher.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace ToviNet
{

namespace
{
    void logListenFailure (int port)
    {
        const auto message = "ERROR: ToviCommandServer failed to listen on port " + juce::String (port);

        // When no JUCE logger is installed, the failure goes to standard error, so it is reported
        // either way.
        if (juce::Logger::getCurrentLogger() != nullptr)
            juce::Logger::writeToLog (message);
        else
            std::cerr << message << std::endl;
    }

    using tovi::platform::ThreadClass;

    // The frame of one message; none, and a log line, for a payload larger
    // than a frame may carry, which the receiver would have to end the
    // connection on.
    OutgoingFrame frameOf (CommandType type, const void* data, uint32_t size)
    {
        // A null data pointer is framed with an empty payload whatever size says; frameOf (type,
        // nullptr, 40) encodes 0 bytes.
        auto frame = encodeFrame (type, data, data != nullptr ? size : 0);

        if (! frame.has_value())
        {
            const auto* info = findCommand (type);
            // The log names the command from the command table, or gives the type's hex value when
            // the table has no entry for it.
            const auto name = info != nullptr ? juce::String (info->name.data(), info->name.size())
                                              : juce::String::toHexString (static_cast<int> (type));
            logNetworkEvent ("net-frame-too-large", "[net] ERROR: " + name + " of " + juce::String (size)
                                                        + " bytes not sent: more than a frame carries ("
                                                        + juce::String (kNetMaxPayloadBytes) + ")");
            // A null frame tells reply and broadcastExcept to send nothing.
            return nullptr;
        }

        // Held as a shared const buffer, so one encoding can be queued to many writers.
        return std::make_shared<const std::vector<uint8_t>> (std::move (*frame));
    }
}

ToviCommandServer::ToviCommandServer()
    : juce::Thread ("ToviCommandServer")
{
}

ToviCommandServer::~ToviCommandServer()
{
    // stopServer is idempotent, so the destructor can call it whether or not the owner already
    // stopped the server.
    stopServer();
}

bool ToviCommandServer::start (int port)
{
    // A second start keeps the running listener and threads and reports success without looking at
    // port.
    if (isRunning())
        return true;

    listener = std::make_unique<ListenSocket>();

    if (! listener->listen (port, kNetListenBacklog))
    {
        logListenFailure (port);
        // Freed so that a failed start leaves no socket open and a later start can try again.
        listener.reset();
        return false;
    }

    // Remembered for the port field of each client accepted later.
    listenerPort_ = port;

    // Set before the threads start, whose loops end once it is clear. The
    // flag orders nothing else (the thread start publishes the listener), so
    // the default ordering serves.
    running = true;

    if (! tovi::platform::startThread (*this, ThreadClass::background))
    {
        // Both are rolled back, and no state broadcaster is created, so the server is left exactly
        // as before the call.
        running = false;
        listener.reset();
        return false;
    }

    // Created only once the accept thread runs, so stopServer finds a broadcaster only when start
    // got this far.
    stateBroadcaster = std::make_unique<StateBroadcasterThread> (*this);
    tovi::platform::startThread (*stateBroadcaster, ThreadClass::background);
    return true;
}

bool ToviCommandServer::isRunning() const noexcept
{
    return running.load();
}

void ToviCommandServer::stopServer()
{
    // Cleared first, so the accept loop ends at its next check.
    running = false;

    if (stateBroadcaster != nullptr)
    {
        stateBroadcaster->signalThreadShouldExit();
        // A bounded wait; the broadcaster is destroyed afterwards either way.
        stateBroadcaster->waitForThreadToExit (kNetThreadStopWaitMs);
        stateBroadcaster.reset();
    }

    // Closed but not freed: the accept thread may use the object until it has exited below.
    if (listener != nullptr)
        listener->close();

    signalThreadShouldExit();

    // The bounded wait comes first, and then an unbounded one, because the listener is freed at
    // the end.
    if (! waitForThreadToExit (kNetThreadStopWaitMs))
        waitForThreadToExit (-1); // the listener below must outlive the accept loop

    // Everything leaves the tables at once, under the lock, so that a handler
    // still finishing a command (a Goodbye, a reply) finds no client to act on.
    std::vector<std::unique_ptr<ClientHandler>> stoppingHandlers;
    // Client records are kept until the handlers have been waited for, and are freed after them.
    std::vector<std::unique_ptr<ConnectedClient>> droppedClients;

    {
        const juce::ScopedLock lock (clientsLock);

        for (auto& client : clients)
            if (client != nullptr)
            {
                // Every socket is closed and every writer stopped before any handler is told to
                // exit.
                client->socket->close();
                client->writer->stop();
            }

        // Live and retired handlers are both signalled and moved out, so none is destroyed while
        // the lock is held.
        for (auto* table : { &handlers, &retiredHandlers })
            for (auto& handler : *table)
                if (handler != nullptr)
                {
                    handler->signalThreadShouldExit();
                    stoppingHandlers.push_back (std::move (handler));
                }

        droppedClients = std::move (clients);
        // Cleared explicitly, since a moved-from vector is only valid, not necessarily empty.
        clients.clear();
        handlers.clear();
        retiredHandlers.clear();
        // Publishing an empty table makes every later send or broadcast from another thread find
        // no recipient.
        publishRecipients_locked();
    }

    // Without the lock: a woken handler may be waiting for it.
    for (auto& handler : stoppingHandlers)
        handler->waitForThreadToExit (kNetThreadStopWaitMs);

    stoppingHandlers.clear();   // waits for any handler still inside a command
    droppedClients.clear();
    // Freed last, once the accept thread can no longer touch it.
    listener.reset();
}

void ToviCommandServer::removeClient (int clientId)
{
    std::function<void()> notification;

    {
        const juce::ScopedLock lock (clientsLock);
        // The notification is built under the lock but runs after it, so onClientDisconnected
        // never runs with clientsLock held.
        notification = removeClient_locked (clientId);
    }

    if (notification)
        notification();
}

void ToviCommandServer::removeConnection (const ClientConnection& connection)
{
    std::function<void()> notification;

    {
        const juce::ScopedLock lock (clientsLock);

        // Removes only while the slot still holds this serial. A connection {3, 7} whose slot now
        // holds serial 9 leaves the newer client alone.
        if (findConnection_locked (connection) != nullptr)
            notification = removeClient_locked (connection.clientId);
    }

    if (notification)
        notification();
}

std::function<void()> ToviCommandServer::removeClient_locked (int clientId)
{
    auto* client = findClient_locked (clientId);

    // An unknown id or a free slot gives an empty notification, so a repeated removal does
    // nothing.
    if (client == nullptr)
        return {};

    std::function<void()> notification;

    // The callback is captured as it is now, along with a copy of the identifying fields, because
    // the record is freed below before the notification runs.
    if (auto disconnected = onClientDisconnected.get())
    {
        ConnectedClient gone;
        gone.serial = client->serial;
        gone.ipAddress = client->ipAddress;
        gone.port = client->port;
        gone.clientName = client->clientName;
        notification = [disconnected, gone] { (*disconnected) (gone); };
    }

    // The writer is stopped before the slot is cleared and republished, so a sender still reading
    // the older copy finds a stopped writer.
    client->socket->close();
    client->writer->stop();

    // In range here, because findClient_locked returned a client.
    const auto slot = static_cast<size_t> (clientId);
    clients[slot].reset();
    publishRecipients_locked();

    // Never waited for here: the handler may be this very thread, or be
    // waiting for clientsLock. The sweep deletes it once it has ended.
    if (auto& handler = handlers[slot])
    {
        handler->signalThreadShouldExit();
        // The move leaves handlers[slot] empty, so acceptConnection can reuse the slot at once.
        retiredHandlers.push_back (std::move (handler));
    }

    return notification;
}

juce::String ToviCommandServer::getClientAddress (int clientId) const
{
    const juce::ScopedLock lock (clientsLock);

    if (auto* client = findClient_locked (clientId))
        return client->ipAddress;

    return {};
}

int ToviCommandServer::getConnectedClientCount() const
{
    // Reads the published copy, so it never waits for clientsLock but may lag the table by one
    // change.
    const auto recipients = recipients_.load();
    return static_cast<int> (std::count_if (recipients->begin(), recipients->end(),
                                            [] (const Recipient& recipient) { return recipient.counted; }));
}

void ToviCommandServer::setMaxConnections (int maxConnections) noexcept
{
    maxConnections_ = maxConnections;
}

ConnectedClient* ToviCommandServer::findClient_locked (int clientId) const
{
    // A negative or past-the-end id gives null instead of indexing outside the table.
    if (clientId < 0 || static_cast<size_t> (clientId) >= clients.size())
        return nullptr;

    return clients[static_cast<size_t> (clientId)].get();
}

ConnectedClient* ToviCommandServer::findConnection_locked (const ClientConnection& connection) const
{
    auto* client = findClient_locked (connection.clientId);
    // A slot holding a later connection with another serial counts as not found.
    return client != nullptr && client->serial == connection.serial ? client : nullptr;
}

ToviCommandServer::ClientConnection ToviCommandServer::connectionOf (int clientId) const
{
    // On the client's own handler thread, the answer is that handler's connection, even when the
    // slot has been given to a newer one.
    if (const auto* handler = ClientHandler::current(); handler != nullptr && handler->connection().clientId == clientId)
        return handler->connection();

    const auto recipients = recipients_.load();
    const auto slot = static_cast<size_t> (clientId);
    // Elsewhere it takes the serial now published for the slot; an out-of-range id or a free slot
    // gives 0, which post rejects.
    return { clientId, clientId >= 0 && slot < recipients->size() ? (*recipients)[slot].serial : 0 };
}

void ToviCommandServer::publishRecipients_locked()
{
    // Free slots keep a default Recipient, with serial 0 and no writer.
    auto recipients = std::make_shared<Recipients> (clients.size());

    for (size_t slot = 0; slot < clients.size(); ++slot)
        if (const auto& client = clients[slot])
            (*recipients)[slot] = { client->serial, client->writer, client->helloReceived,
                                    client->helloReceived && ! client->clientName.startsWith (kNetSyncClientPrefix) };

    // Readers still holding the previous copy keep it alive until they finish with it.
    recipients_.store (std::move (recipients));
}

//==============================================================================
void ToviCommandServer::run()
{
    auto lastSweepMs = tovi::platform::monotonicMillis();

    // The loop ends when the thread is asked to exit or when running is cleared.
    while (! threadShouldExit() && isRunning())
    {
        if (listener->isListening())
        {
            // The bounded wait lets the exit checks and the sweep run at least every
            // kNetAcceptWaitMs.
            auto connection = listener->waitForConnection (kNetAcceptWaitMs);

            if (connection.socket != nullptr)
            {
                if (acceptFailures_ > 0)
                    logNetworkEvent ("net-accept", "[net] accepting again after " + juce::String (acceptFailures_)
                                                       + " failed accepts");

                // Reset so that the next failure is logged again.
                acceptFailures_ = 0;
                acceptConnection (std::move (connection));
            }
            else if (connection.resourceError != 0)
            {
                // The pending connection stays readable, so an immediate retry
                // would spin until a descriptor frees up.
                logAcceptFailure (connection.resourceError);
                wait (kNetAcceptBackoffMs);
            }
        }

        const auto now = tovi::platform::monotonicMillis();

        // The comparison is strict, so the sweep runs only once more than kNetSweepIntervalMs has
        // passed since the last one.
        if (now - lastSweepMs > kNetSweepIntervalMs)
        {
            sweepSilentClients();
            lastSweepMs = now;
        }
    }
}

void ToviCommandServer::logAcceptFailure (int error)
{
    // Only the first failure of a run is logged; the counter keeps the rest for the message after
    // the next successful accept.
    if (acceptFailures_++ > 0)
        return;

    // Without a free descriptor the log file could not be opened either.
    descriptorReserve_.whileReleased ([error]
    {
        logNetworkEvent ("net-accept", "[net] ERROR: accept failed (" + juce::String (std::strerror (error))
                                           + "); retrying every " + juce::String (kNetAcceptBackoffMs) + " ms");
    });
}

void ToviCommandServer::acceptConnection (ListenSocket::Connection connection)
{
    const juce::ScopedLock lock (clientsLock);

    // Occupied slots are counted whether or not they have greeted, so pending handshakes count
    // against the limit.
    const auto open = std::count_if (clients.begin(), clients.end(), [] (const auto& client) { return client != nullptr; });

    // With the limit at 64 and 64 slots taken, the 65th connection is closed and logged.
    if (open >= maxConnections_.load())
    {
        connection.socket->close();
        logNetworkEvent ("net-refused", "[net] WARN: connection from " + connection.ipAddress + " refused: "
                                            + juce::String (open) + " connections open");
        return;
    }

    size_t slot = 0;

    // A slot is free only when it holds no client and no running handler; retired handlers were
    // moved out and block nothing.
    while (slot < clients.size()
           && (clients[slot] != nullptr || (handlers[slot] != nullptr && handlers[slot]->isThreadRunning())))
        ++slot;

    if (slot == clients.size())
    {
        // Both vectors grow together, so each stays indexed by slot.
        clients.emplace_back();
        handlers.emplace_back();
    }

    // Serials start at 1 and only grow under the lock, so 0 never names a connection and no serial
    // repeats.
    const ClientConnection identity { static_cast<int> (slot), ++lastSerial_ };
    const auto peer = "client " + juce::String (identity.clientId) + " (" + connection.ipAddress + ")";

    auto client = std::make_unique<ConnectedClient>();
    client->socket = connection.socket;
    client->writer = std::make_shared<ClientWriter> (
        connection.socket, identity.clientId, kNetSendBacklogLimitBytes, kNetSendStallLimitMs,
        [peer] (const juce::String& reason) { logNetworkEvent ("net-send-drop", "[net] WARN: " + peer + " dropped: " + reason); });
    client->serial = identity.serial;
    client->ipAddress = connection.ipAddress;
    // The port recorded is the listening port.
    client->port = listenerPort_;
    client->acceptedMs = tovi::platform::monotonicMillis();
    // Activity starts at the accept, so the Hello timeout is measured from here.
    client->lastActivityMs = client->acceptedMs;

    auto handler = std::make_unique<ClientHandler> (*this, identity, connection.socket);

    // Without both threads nobody would read or write the connection.
    if (! client->writer->start() || ! tovi::platform::startThread (*handler, ThreadClass::background))
    {
        connection.socket->close();
        return;
    }

    // The slot is filled only after both threads run, then published so senders can reach it.
    clients[slot] = std::move (client);
    handlers[slot] = std::move (handler);
    publishRecipients_locked();
}

void ToviCommandServer::sweepSilentClients()
{
    std::vector<std::function<void()>> notifications;

    {
        const juce::ScopedLock lock (clientsLock);
        const auto now = tovi::platform::monotonicMillis();

        for (size_t slot = 0; slot < clients.size(); ++slot)
        {
            const auto& client = clients[slot];

            if (client == nullptr)
                continue;

            // A greeted client that is handling no command is silent once kNetClientTimeoutMs has
            // passed. Last activity at 1000 with now at 11500 gives 10500 > 10000, and the client
            // is removed.
            const bool silent = client->helloReceived && client->handlingSinceMs == 0
                             && now - client->lastActivityMs > kNetClientTimeoutMs;
            const bool neverGreeted = ! client->helloReceived && now - client->acceptedMs > kNetHelloTimeoutMs;

            if (neverGreeted)
                logNetworkEvent ("net-hello-timeout", "[net] WARN: connection from " + client->ipAddress
                                                          + " closed: no Hello within "
                                                          + juce::String (kNetHelloTimeoutMs) + " ms");

            if (silent || neverGreeted)
                if (auto notification = removeClient_locked (static_cast<int> (slot)))
                    notifications.push_back (std::move (notification));
        }
    }

    for (auto& notification : notifications)
        notification();

    const juce::ScopedLock lock (clientsLock);

    // Retired handlers whose threads have ended are destroyed here, under the lock again.
    std::erase_if (retiredHandlers, [] (const auto& handler) { return ! handler->isThreadRunning(); });
}

//==============================================================================
void ToviCommandServer::sendCommand (int clientId, CommandType type, const void* data, uint32_t size)
{
    // The connection is resolved at the time of the call.
    sendCommand (connectionOf (clientId), type, data, size);
}

void ToviCommandServer::sendCommand (const ClientConnection& to, CommandType type, const void* data, uint32_t size)
{
    reply (to, type, data, size);
}

bool ToviCommandServer::reply (const ClientConnection& origin, CommandType type, const void* data, uint32_t size)
{
    const auto frame = frameOf (type, data, size);
    // False when the payload is too large or the post was refused.
    return frame != nullptr && sendFrame (origin, frame);
}

bool ToviCommandServer::sendFrame (const ClientConnection& to, const OutgoingFrame& frame)
{
    return post (*recipients_.load(), to, frame);
}

bool ToviCommandServer::post (const Recipients& recipients, const ClientConnection& to, const OutgoingFrame& frame) const
{
    const auto slot = static_cast<size_t> (to.clientId);

    // A negative id, a slot past the copy, serial 0 or a serial the slot no longer holds is
    // refused.
    if (to.clientId < 0 || slot >= recipients.size() || to.serial == 0 || recipients[slot].serial != to.serial)
        return false;

    const auto* handler = ClientHandler::current();
    // Only the connection's own handler waits for queue room; any other thread drops a client
    // whose queue is full rather than block on it.
    const bool ownThread = handler != nullptr && handler->connection().serial == to.serial;
    return recipients[slot].writer->post (frame, ownThread ? ClientWriter::Admission::waitForRoom
                                                           : ClientWriter::Admission::dropOnOverflow);
}

void ToviCommandServer::broadcastExcept (int exceptClientId, CommandType type, const void* data, uint32_t size)
{
    // One snapshot serves the whole broadcast, so every recipient comes from the same table.
    const auto recipients = recipients_.load();
    // One frame for every recipient.
    const auto frame = frameOf (type, data, size);

    if (frame == nullptr)
        return;

    for (size_t slot = 0; slot < recipients->size(); ++slot)
        if (const auto& recipient = (*recipients)[slot]; recipient.greeted && static_cast<int> (slot) != exceptClientId)
            post (*recipients, { static_cast<int> (slot), recipient.serial }, frame);
}

void ToviCommandServer::broadcastCommand (CommandType type, const void* data, uint32_t size)
{
    broadcastExcept (-1, type, data, size);
}

void ToviCommandServer::broadcastServerControlState (ServerControlAction action, bool success, const char* message)
{
    ServerControlStatePayload state;
    state.action = action;
    // The flag is sent as 1 or 0.
    state.success = success ? 1 : 0;
    state.message = message; // a null message leaves it empty

    const auto bytes = encodeRecord (state);
    broadcastCommand (CommandType::ServerControlState, bytes.data(), static_cast<uint32_t> (bytes.size()));
}

void ToviCommandServer::broadcastPluginParamChangeExcept (int exceptClientId, const PluginParamChangePayload& change)
{
    const auto bytes = encodeRecord (change);
    // The client that made the change is left out.
    broadcastExcept (exceptClientId, CommandType::PluginParamChanged, bytes.data(), static_cast<uint32_t> (bytes.size()));
}

} // namespace ToviNet

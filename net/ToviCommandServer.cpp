#include "net/ToviCommandServer.h"

#include "net/ClientHandler.h"
#include "net/StateBroadcasterThread.h"
#include "platform/MonotonicClock.h"
#include "platform/ThreadLauncher.h"

#include <iostream>

namespace ToviNet
{

namespace
{
    int64_t wallClockMs()
    {
        return juce::Time::currentTimeMillis();
    }

    void logListenFailure (int port)
    {
        const auto message = "ERROR: ToviCommandServer failed to listen on port " + juce::String (port);

        if (juce::Logger::getCurrentLogger() != nullptr)
            juce::Logger::writeToLog (message);
        else
            std::cerr << message << std::endl;
    }

    using tovi::platform::ThreadClass;
}

ToviCommandServer::ToviCommandServer()
    : juce::Thread ("ToviCommandServer")
{
}

ToviCommandServer::~ToviCommandServer()
{
    stopServer();
}

bool ToviCommandServer::start (int port)
{
    if (isRunning())
        return true;

    listener = std::make_unique<ListenSocket>();

    if (! listener->listen (port, kNetListenBacklog))
    {
        logListenFailure (port);
        listener.reset();
        return false;
    }

    listenerPort_ = port;

    // Set before the threads start, whose loops end once it is clear. The
    // flag orders nothing else (the thread start publishes the listener), so
    // the default ordering serves.
    running = true;

    if (! tovi::platform::startThread (*this, ThreadClass::background))
    {
        running = false;
        listener.reset();
        return false;
    }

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
    running = false;

    if (stateBroadcaster != nullptr)
    {
        stateBroadcaster->signalThreadShouldExit();
        stateBroadcaster->waitForThreadToExit (kNetThreadStopWaitMs);
        stateBroadcaster.reset();
    }

    if (listener != nullptr)
        listener->close();

    signalThreadShouldExit();

    if (! waitForThreadToExit (kNetThreadStopWaitMs))
        waitForThreadToExit (-1); // the listener below must outlive the accept loop

    // Everything leaves the tables at once, under the lock, so that a handler
    // still finishing a command (a Goodbye, a reply) finds no client to act on.
    std::vector<std::unique_ptr<ClientHandler>> stoppingHandlers;
    std::vector<std::unique_ptr<ConnectedClient>> droppedClients;

    {
        const juce::ScopedLock lock (clientsLock);

        for (auto& client : clients)
            if (client != nullptr && client->socket != nullptr)
                client->socket->close();

        for (auto* table : { &handlers, &retiredHandlers })
            for (auto& handler : *table)
                if (handler != nullptr)
                {
                    handler->signalThreadShouldExit();
                    stoppingHandlers.push_back (std::move (handler));
                }

        droppedClients = std::move (clients);
        clients.clear();
        handlers.clear();
        retiredHandlers.clear();
    }

    // Without the lock: a woken handler may be waiting for it.
    for (auto& handler : stoppingHandlers)
        handler->waitForThreadToExit (kNetThreadStopWaitMs);

    stoppingHandlers.clear();   // waits for any handler still inside a command
    droppedClients.clear();
    listener.reset();
}

void ToviCommandServer::removeClient (int clientId)
{
    std::function<void()> notification;

    {
        const juce::ScopedLock lock (clientsLock);
        notification = removeClient_locked (clientId);
    }

    if (notification)
        notification();
}

void ToviCommandServer::removeOrigin (const Origin& origin)
{
    std::function<void()> notification;

    {
        const juce::ScopedLock lock (clientsLock);

        if (findOrigin_locked (origin) != nullptr)
            notification = removeClient_locked (origin.clientId);
    }

    if (notification)
        notification();
}

std::function<void()> ToviCommandServer::removeClient_locked (int clientId)
{
    auto* client = findClient_locked (clientId);

    if (client == nullptr)
        return {};

    std::function<void()> notification;

    if (auto disconnected = onClientDisconnected.get())
    {
        ConnectedClient gone;
        gone.ipAddress = client->ipAddress;
        gone.port = client->port;
        gone.clientName = client->clientName;
        notification = [disconnected, gone] { (*disconnected) (gone); };
    }

    if (client->socket != nullptr)
        client->socket->close();

    const auto slot = static_cast<size_t> (clientId);
    clients[slot].reset();

    // Never waited for here: the handler may be this very thread, or be
    // waiting for clientsLock. The sweep deletes it once it has ended.
    if (auto& handler = handlers[slot])
    {
        handler->signalThreadShouldExit();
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
    const juce::ScopedLock lock (clientsLock);
    int count = 0;

    for (auto& client : clients)
        if (client != nullptr && client->helloReceived && ! client->clientName.startsWith (kNetSyncClientPrefix))
            ++count;

    return count;
}

ConnectedClient* ToviCommandServer::findClient_locked (int clientId) const
{
    if (clientId < 0 || static_cast<size_t> (clientId) >= clients.size())
        return nullptr;

    return clients[static_cast<size_t> (clientId)].get();
}

ConnectedClient* ToviCommandServer::findOrigin_locked (const Origin& origin) const
{
    auto* client = findClient_locked (origin.clientId);
    return client != nullptr && client->socket.get() == origin.socket ? client : nullptr;
}

//==============================================================================
void ToviCommandServer::run()
{
    auto lastSweepMs = wallClockMs();

    while (! threadShouldExit() && isRunning())
    {
        if (listener->isListening())
            if (auto connection = listener->waitForConnection (kNetAcceptWaitMs); connection.socket != nullptr)
                acceptConnection (std::move (connection));

        const auto now = wallClockMs();

        if (now - lastSweepMs > kNetSweepIntervalMs)
        {
            sweepSilentClients();
            lastSweepMs = now;
        }
    }
}

void ToviCommandServer::acceptConnection (ListenSocket::Connection connection)
{
    const juce::ScopedLock lock (clientsLock);

    auto client = std::make_unique<ConnectedClient>();
    client->socket = connection.socket;
    client->ipAddress = connection.ipAddress;
    client->port = listenerPort_;
    client->lastActivityMs = wallClockMs();

    size_t slot = 0;

    while (slot < clients.size()
           && (clients[slot] != nullptr || (handlers[slot] != nullptr && handlers[slot]->isThreadRunning())))
        ++slot;

    if (slot == clients.size())
    {
        clients.emplace_back();
        handlers.emplace_back();
    }

    clients[slot] = std::move (client);
    handlers[slot] = std::make_unique<ClientHandler> (*this, static_cast<int> (slot), connection.socket);

    // Without its thread nobody would ever read the connection.
    if (! tovi::platform::startThread (*handlers[slot], ThreadClass::background))
    {
        connection.socket->close();
        clients[slot].reset();
        handlers[slot].reset();
    }
}

void ToviCommandServer::sweepSilentClients()
{
    std::vector<std::function<void()>> notifications;

    {
        const juce::ScopedLock lock (clientsLock);
        const auto now = wallClockMs();

        for (size_t slot = 0; slot < clients.size(); ++slot)
        {
            const auto& client = clients[slot];

            if (client != nullptr && client->helloReceived && now - client->lastActivityMs > kNetClientTimeoutMs)
                if (auto notification = removeClient_locked (static_cast<int> (slot)))
                    notifications.push_back (std::move (notification));
        }
    }

    for (auto& notification : notifications)
        notification();

    const juce::ScopedLock lock (clientsLock);

    std::erase_if (retiredHandlers, [] (const auto& handler) { return ! handler->isThreadRunning(); });
}

//==============================================================================
void ToviCommandServer::sendCommand (int clientId, CommandType type, const void* data, uint32_t size)
{
    const juce::ScopedLock lock (clientsLock);

    if (auto* client = findClient_locked (clientId); client != nullptr && client->socket != nullptr)
        writeFrame_locked (*client->socket, type, data, size);
}

bool ToviCommandServer::reply (const Origin& origin, CommandType type, const void* data, uint32_t size)
{
    const juce::ScopedLock lock (clientsLock);
    auto* client = findOrigin_locked (origin);
    return client != nullptr && writeFrame_locked (*client->socket, type, data, size);
}

bool ToviCommandServer::writeFrame_locked (ClientSocket& socket, CommandType type, const void* data, uint32_t size)
{
    if (! socket.isConnected())
        return false;

    const auto header = encodeHeader (type, size);
    constexpr int64_t nanosPerMs = 1'000'000;
    const auto deadline = tovi::platform::monotonicNanos() + kNetSendFrameLimitMs * nanosPerMs;

    if (! socket.writeAll (header.data(), header.size(), kNetSendStallLimitMs, deadline))
        return false;

    return data == nullptr || size == 0 || socket.writeAll (data, size, kNetSendStallLimitMs, deadline);
}

size_t ToviCommandServer::collectBroadcastTargets (BroadcastTargets& targets, int exceptClientId) const
{
    const juce::ScopedLock lock (clientsLock);
    size_t count = 0;

    for (size_t slot = 0; slot < clients.size() && count < targets.size(); ++slot)
    {
        const auto& client = clients[slot];

        if (client != nullptr && client->helloReceived && static_cast<int> (slot) != exceptClientId)
            targets[count++] = { static_cast<int> (slot), client->socket.get() };
    }

    return count;
}

void ToviCommandServer::sendToTargets (const BroadcastTargets& targets, size_t count, CommandType type, const void* data, uint32_t size)
{
    // The lock is taken per recipient, so other senders get in between.
    for (size_t index = 0; index < count; ++index)
        reply (targets[index], type, data, size);
}

void ToviCommandServer::broadcastCommand (CommandType type, const void* data, uint32_t size)
{
    BroadcastTargets targets;
    const auto count = collectBroadcastTargets (targets, -1);
    sendToTargets (targets, count, type, data, size);
}

void ToviCommandServer::broadcastServerControlState (ServerControlAction action, bool success, const char* message)
{
    ServerControlStatePayload state;
    state.action = action;
    state.success = success ? 1 : 0;
    state.message = message; // a null message leaves it empty

    const auto bytes = encodeRecord (state);
    broadcastCommand (CommandType::ServerControlState, bytes.data(), static_cast<uint32_t> (bytes.size()));
}

void ToviCommandServer::broadcastPluginParamChangeExcept (int exceptClientId, const PluginParamChangePayload& change)
{
    BroadcastTargets targets;
    const auto count = collectBroadcastTargets (targets, exceptClientId);
    const auto bytes = encodeRecord (change);
    sendToTargets (targets, count, CommandType::PluginParamChanged, bytes.data(), static_cast<uint32_t> (bytes.size()));
}

} // namespace ToviNet

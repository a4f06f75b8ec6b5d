#pragma once

#include "net/ClientSocket.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace ToviNet
{

// The command server's listening IPv4 socket on all interfaces.
//
// Threads: listen() and destruction on the thread that starts and stops the
// server; waitForConnection() on the accept thread only; close() from any
// thread. As with ClientSocket, close() only shuts the socket down (which
// wakes the accept thread); the descriptor is released by the destructor,
// after the accept thread has ended.
class ListenSocket
{
public:
    ListenSocket() = default;
    ~ListenSocket();

    ListenSocket (const ListenSocket&) = delete;
    ListenSocket& operator= (const ListenSocket&) = delete;

    // Binds 0.0.0.0:port with address reuse and listens. False on failure.
    bool listen (int port, int backlog);

    bool isListening() const noexcept;

    struct Connection
    {
        std::shared_ptr<ClientSocket> socket;
        juce::String ipAddress; // dotted IPv4 form of the peer

        // Without a socket: the errno of an accept that failed for lack of
        // resources (descriptors, memory), which waiting may cure; 0 otherwise.
        int resourceError = 0;
    };

    // Accept thread only. Waits up to timeoutMs for a connection and accepts
    // it; an empty socket when none came or the accept failed.
    Connection waitForConnection (int timeoutMs);

    // Stops listening. Any thread; idempotent.
    void close() noexcept;

private:
    int descriptor_ = -1;
    std::atomic<bool> listening_ { false };
};

} // namespace ToviNet

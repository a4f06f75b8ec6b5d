#pragma once

#include "net/ToviCommandServer.h"

#include <vector>

namespace ToviNet
{

// The thread that reads one connection's frames and dispatches each on
// itself, one command at a time. Removing its client closes the socket,
// which wakes it; it then ends without touching the slot again, since the
// slot may already serve a newer connection.
class ToviCommandServer::ClientHandler : public juce::Thread
{
public:
    ClientHandler (ToviCommandServer& owner, ClientConnection connection, std::shared_ptr<ClientSocket> socket);

    // Waits for the thread to end: remove the client (or close its socket)
    // first, so that the wait is short.
    ~ClientHandler() override;

    void run() override;

    // The connection this handler reads. Any thread.
    const ClientConnection& connection() const noexcept { return connection_; }

    // The handler whose thread is the calling thread; null on any other thread.
    static const ClientHandler* current();

private:
    // Reads exactly size payload bytes, growing the buffer only as they
    // arrive. False when the connection ended first.
    bool readPayload (uint32_t size, std::vector<uint8_t>& payload);

    ToviCommandServer& owner_;
    const ClientConnection connection_;
    const std::shared_ptr<ClientSocket> socket_;

    JUCE_DECLARE_NON_COPYABLE (ClientHandler)
};

} // namespace ToviNet

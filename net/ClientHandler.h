#pragma once

#include "net/ToviCommandServer.h"

namespace ToviNet
{

// The thread that reads one connection's frames and dispatches each on
// itself, one command at a time. Removing its client closes the socket,
// which wakes it; it then ends without touching the slot again, since the
// slot may already serve a newer connection.
class ToviCommandServer::ClientHandler : public juce::Thread
{
public:
    ClientHandler (ToviCommandServer& owner, int clientId, std::shared_ptr<ClientSocket> socket);

    // Waits for the thread to end: remove the client (or close its socket)
    // first, so that the wait is short.
    ~ClientHandler() override;

    void run() override;

private:
    ToviCommandServer& owner_;
    const int clientId_;
    const std::shared_ptr<ClientSocket> socket_;

    JUCE_DECLARE_NON_COPYABLE (ClientHandler)
};

} // namespace ToviNet

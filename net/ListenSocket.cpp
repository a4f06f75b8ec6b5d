#include "net/ListenSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ToviNet
{

ListenSocket::~ListenSocket()
{
    close();

    if (descriptor_ >= 0)
        ::close (descriptor_);
}

bool ListenSocket::listen (int port, int backlog)
{
    jassert (descriptor_ < 0);

    // Plug-in scans run child processes of the server, started from other
    // threads: close-on-exec from the start, or a child started between the
    // socket's creation and a later flag would keep port 47200 (and, for an
    // accepted socket, a client's connection) open, past a restart of the
    // command server and even past the server.
    descriptor_ = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (descriptor_ < 0)
        return false;

    const int on = 1;
    ::setsockopt (descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    address.sin_port = htons (static_cast<uint16_t> (port));

    if (::bind (descriptor_, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (descriptor_, backlog) != 0)
    {
        ::close (descriptor_);
        descriptor_ = -1;
        return false;
    }

    // Relaxed: read only as a hint by the accept loop.
    listening_.store (true, std::memory_order_relaxed);
    return true;
}

bool ListenSocket::isListening() const noexcept
{
    return listening_.load (std::memory_order_relaxed);
}

ListenSocket::Connection ListenSocket::waitForConnection (int timeoutMs)
{
    if (! isListening())
        return {};

    pollfd waitFor { descriptor_, POLLIN, 0 };

    if (::poll (&waitFor, 1, timeoutMs) <= 0 || (waitFor.revents & POLLIN) == 0 || ! isListening())
        return {};

    sockaddr_in peer {};
    socklen_t peerLength = sizeof (peer);
    const int accepted = ::accept4 (descriptor_, reinterpret_cast<sockaddr*> (&peer), &peerLength, SOCK_CLOEXEC);

    if (accepted < 0)
    {
        const auto error = errno;
        const bool lackOfResources = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
        return { nullptr, {}, lackOfResources ? error : 0 };
    }

    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop (AF_INET, &peer.sin_addr, text, sizeof (text));

    return { std::make_shared<ClientSocket> (accepted), juce::String (text), 0 };
}

void ListenSocket::close() noexcept
{
    if (listening_.exchange (false, std::memory_order_relaxed))
        ::shutdown (descriptor_, SHUT_RDWR);
}

} // namespace ToviNet

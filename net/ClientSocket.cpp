#include "net/ClientSocket.h"

#include "platform/MonotonicClock.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ToviNet
{

ClientSocket::ClientSocket (int connectedDescriptor) noexcept
    : descriptor_ (connectedDescriptor)
{
    const int on = 1;
    ::setsockopt (descriptor_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
}

ClientSocket::~ClientSocket()
{
    ::close (descriptor_);
}

bool ClientSocket::isConnected() const noexcept
{
    // Relaxed: the flag only short-cuts work; the socket calls themselves
    // fail once the connection is shut down.
    return connected_.load (std::memory_order_relaxed);
}

bool ClientSocket::readExactly (void* destination, size_t numBytes) noexcept
{
    auto* bytes = static_cast<char*> (destination);
    size_t done = 0;

    while (done < numBytes)
    {
        const auto received = ::recv (descriptor_, bytes + done, numBytes - done, 0);

        if (received < 0 && errno == EINTR)
            continue;

        if (received <= 0)
            return false;

        done += static_cast<size_t> (received);
    }

    return true;
}

bool ClientSocket::writeAll (const void* source, size_t numBytes, int stallLimitMs, int64_t deadlineNanos) noexcept
{
    const auto* bytes = static_cast<const char*> (source);
    size_t done = 0;
    constexpr int64_t nanosPerMs = 1'000'000;
    int64_t stallEndNanos = tovi::platform::monotonicNanos() + stallLimitMs * nanosPerMs;

    while (done < numBytes)
    {
        if (! isConnected())
            return false;

        // Non-blocking per call: a blocking send would wait for room for the
        // whole remainder, without bound, while the caller holds the client lock.
        const auto sent = ::send (descriptor_, bytes + done, numBytes - done, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (sent > 0)
        {
            done += static_cast<size_t> (sent);
            stallEndNanos = tovi::platform::monotonicNanos() + stallLimitMs * nanosPerMs;
            continue;
        }

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            break;

        const auto now = tovi::platform::monotonicNanos();
        const auto endNanos = std::min (stallEndNanos, deadlineNanos);

        if (now >= endNanos)
            break;

        pollfd waitFor { descriptor_, POLLOUT, 0 };
        const auto waitMs = static_cast<int> ((endNanos - now + nanosPerMs - 1) / nanosPerMs);

        if (::poll (&waitFor, 1, waitMs) < 0 && errno != EINTR)
            break;
    }

    if (done == numBytes)
        return true;

    close();
    return false;
}

void ClientSocket::close() noexcept
{
    if (connected_.exchange (false, std::memory_order_relaxed))
        ::shutdown (descriptor_, SHUT_RDWR);
}

} // namespace ToviNet

/*
 * Wraps one connected TCP descriptor: blocking reads for the handler, non-blocking writes paced by
 * poll for the writer, and a shutdown any thread may trigger. connected_ is cleared once by
 * close(), whose shutdown makes a blocked recv return; the descriptor number is released only by
 * the destructor.
 */
#include "net/ClientSocket.h"

#include "platform/MonotonicClock.h"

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

        // Zero means the peer closed or shutdown ran; either way the bytes read so far are
        // abandoned.
        if (received <= 0)
            return false;

        done += static_cast<size_t> (received);
    }

    return true;
}

ClientSocket::WriteOutcome ClientSocket::writeAll (const void* source, size_t numBytes, int stallLimitMs) noexcept
{
    const auto* bytes = static_cast<const char*> (source);
    size_t done = 0;
    constexpr int64_t nanosPerMs = 1'000'000;
    // The deadline restarts after every send that moves bytes: with a 500 ms limit, a frame
    // leaving one chunk per 400 ms is never cut off.
    int64_t stallEndNanos = tovi::platform::monotonicNanos() + stallLimitMs * nanosPerMs;
    auto outcome = WriteOutcome::failed;

    while (isConnected())
    {
        if (done == numBytes)
            return WriteOutcome::written;

        // Non-blocking per call, so that close() and the stall limit are
        // seen while the peer takes nothing.
        const auto sent = ::send (descriptor_, bytes + done, numBytes - done, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (sent > 0)
        {
            done += static_cast<size_t> (sent);
            stallEndNanos = tovi::platform::monotonicNanos() + stallLimitMs * nanosPerMs;
            continue;
        }

        if (sent < 0 && errno == EINTR)
            continue;

        // A zero-byte send, or any error other than a full buffer, ends the write as failed.
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            break;

        const auto now = tovi::platform::monotonicNanos();

        if (now >= stallEndNanos)
        {
            outcome = WriteOutcome::stalled;
            break;
        }

        pollfd waitFor { descriptor_, POLLOUT, 0 };
        // Rounded up to whole milliseconds, so poll never wakes just short of the deadline and
        // spins: 1.2 ms left waits 2 ms.
        const auto waitMs = static_cast<int> ((stallEndNanos - now + nanosPerMs - 1) / nanosPerMs);

        if (::poll (&waitFor, 1, waitMs) < 0 && errno != EINTR)
            break;
    }

    // Reached on a stall, an error, or a close() from another thread; the shutdown wakes the
    // handler.
    close();
    return outcome;
}

void ClientSocket::close() noexcept
{
    if (connected_.exchange (false, std::memory_order_relaxed))
        ::shutdown (descriptor_, SHUT_RDWR);
}

} // namespace ToviNet

/*
 * Wraps one IPv4 datagram socket descriptor in handle_, which is -1 whenever no socket is open.
 * The constructor opens it unbound. A caller then binds it with bindToAllInterfaces or
 * bindOutside, waits with waitUntilReadable and reads or writes one datagram at a time, with reads
 * that never block. reopen swaps in a fresh descriptor for the retries of bindOutside.
 * interruptWaits shuts the socket down to end waits from another thread.
 */
#include "net/UdpSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ToviNet
{

namespace
{
// How many ports above the avoided ones bindOutside tries, one after the other.
constexpr int kPortsTriedAboveAvoided = 1000;

int openDatagramSocket() noexcept
{
    // SOCK_CLOEXEC keeps the descriptor out of any program the process executes.
    return ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}
} // namespace

UdpSocket::UdpSocket() noexcept
    : handle_ (openDatagramSocket())
{
}

UdpSocket::~UdpSocket()
{
    if (handle_ >= 0)
        ::close (handle_);
}

void UdpSocket::reopen() noexcept
{
    if (handle_ >= 0)
        ::close (handle_);

    handle_ = openDatagramSocket();
}

bool UdpSocket::isOpen() const noexcept
{
    return handle_ >= 0;
}

bool UdpSocket::bindToAllInterfaces (int port) noexcept
{
    // Port 0 is refused here, so this call never lets the system pick the port.
    return port > 0 && bindTo (port);
}

bool UdpSocket::bindOutside (int firstAvoided, int lastAvoided) noexcept
{
    if (bindTo (0))
    {
        const int port = localPort();

        if (port < firstAvoided || port > lastAvoided)
            return true;
    }

    // The system chose an avoided port, or had none left to give (its range
    // may lie wholly among them). A bound socket cannot be bound again.
    reopen();

    // Example: avoiding 5000 to 5999 tries 6000 to 6999; with lastAvoided 65000 the search stops
    // at 65535.
    const int lastTried = std::min (65535, lastAvoided + kPortsTriedAboveAvoided);

    for (int port = lastAvoided + 1; port <= lastTried; ++port)
        if (bindTo (port))
            return true;

    ::close (handle_);
    // When every port fails, the socket stays closed and isOpen reports false.
    handle_ = -1;
    return false;
}

int UdpSocket::localPort() const noexcept
{
    sockaddr_in address {};
    socklen_t length = sizeof (address);

    if (handle_ < 0 || ::getsockname (handle_, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return 0;

    return ntohs (address.sin_port);
}

bool UdpSocket::bindTo (int port) noexcept
{
    if (handle_ < 0 || port < 0 || port > 65535)
        return false;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    address.sin_port = htons (static_cast<uint16_t> (port));

    return ::bind (handle_, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
}

UdpSocket::Readiness UdpSocket::waitUntilReadable (int timeoutMs) const noexcept
{
    pollfd entry { handle_, POLLIN, 0 };
    const int result = ::poll (&entry, 1, timeoutMs);

    // A poll cut short by a signal counts as a timeout, so the caller simply waits again.
    if (result == 0 || (result < 0 && errno == EINTR))
        return Readiness::timedOut;

    // Readiness without POLLIN, such as an error or a hangup alone, is reported as failed.
    if (result < 0 || (entry.revents & POLLIN) == 0)
        return Readiness::failed;

    return Readiness::readable;
}

void UdpSocket::interruptWaits() noexcept
{
    // Shutting down even an unconnected datagram socket wakes its pollers.
    if (handle_ >= 0)
        ::shutdown (handle_, SHUT_RDWR);
}

int UdpSocket::receiveFrom (unsigned char* buffer, size_t capacity,
                            char (&senderAddress)[LearnedPeer::kAddressBytes], uint32_t& senderPort) noexcept
{
    sockaddr_in sender {};
    socklen_t senderLength = sizeof (sender);
    // With MSG_DONTWAIT the call returns at once when no datagram is waiting, and this method then
    // returns -1.
    const auto bytes = ::recvfrom (handle_, buffer, capacity, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*> (&sender), &senderLength);

    if (bytes < 0 || sender.sin_family != AF_INET)
        return -1;

    if (::inet_ntop (AF_INET, &sender.sin_addr, senderAddress, sizeof (senderAddress)) == nullptr)
        return -1;

    senderPort = ntohs (sender.sin_port);
    return static_cast<int> (bytes);
}

bool UdpSocket::sendTo (const char* address, uint32_t port, const void* data, size_t bytes) noexcept
{
    sockaddr_in destination {};
    destination.sin_family = AF_INET;
    destination.sin_port = htons (static_cast<uint16_t> (port));

    // inet_pton must return 1, so a hostname or a malformed address fails before anything is sent.
    if (handle_ < 0 || port == 0 || port > 65535 || ::inet_pton (AF_INET, address, &destination.sin_addr) != 1)
        return false;

    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; a send of fewer bytes than asked
    // counts as a failure.
    return ::sendto (handle_, data, bytes, MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*> (&destination), sizeof (destination))
           == static_cast<ssize_t> (bytes);
}

} // namespace ToviNet

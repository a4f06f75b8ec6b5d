#pragma once

#include "net/LearnedPeer.h"

#include <cstddef>
#include <cstdint>

namespace ToviNet
{

// One IPv4 UDP socket of a channel stream, on plain BSD sockets so that
// neither a received datagram nor a sent one allocates (the framework's
// datagram socket builds a string for every sender address). Each socket has
// one user thread; it is destroyed only after that thread has ended.
class UdpSocket
{
public:
    enum class Readiness
    {
        readable,
        timedOut,
        failed
    };

    // Opens an unbound socket; isOpen tells whether that worked.
    UdpSocket() noexcept;
    ~UdpSocket();

    UdpSocket (const UdpSocket&) = delete;
    UdpSocket& operator= (const UdpSocket&) = delete;

    bool isOpen() const noexcept;

    // Binds to the port on all interfaces (0.0.0.0), without address reuse:
    // a port that another socket holds must fail, not be shared.
    bool bindToAllInterfaces (int port) noexcept;

    // For a socket that only sends: binds it on all interfaces to a port of
    // the system's choosing, unless that port lies in firstAvoided to
    // lastAvoided; then, on a fresh socket, to the first free port above
    // them. An unbound socket would take the system's choice at its first
    // send, whatever it is. Returns false, leaving the socket closed, when
    // no port could be had.
    bool bindOutside (int firstAvoided, int lastAvoided) noexcept;

    // The port the socket is bound to; 0 when it is not bound.
    int localPort() const noexcept;

    Readiness waitUntilReadable (int timeoutMs) const noexcept;

    // Any thread: ends a wait in progress on this socket at once; every later
    // wait reports it readable and every read returns nothing.
    void interruptWaits() noexcept;

    // Reads one datagram, cut to the capacity. Returns its length, or -1.
    int receiveFrom (unsigned char* buffer, size_t capacity,
                     char (&senderAddress)[LearnedPeer::kAddressBytes], uint32_t& senderPort) noexcept;

    // Sends one datagram to a dotted IPv4 address. Returns whether it left.
    bool sendTo (const char* address, uint32_t port, const void* data, size_t bytes) noexcept;

private:
    bool bindTo (int port) noexcept;
    void reopen() noexcept;

    int handle_ = -1;
};

} // namespace ToviNet

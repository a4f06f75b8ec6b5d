#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ToviNet
{

// One accepted TCP connection of the command server.
//
// Threads: exactly one thread reads (the connection's handler) and exactly
// one writes (the connection's writer). close() may come from any thread at
// any time.
//
// close() ends the connection at once and wakes a reader blocked in recv,
// but the descriptor itself stays open until the object is destroyed: the
// handler and the client table share the object, so no thread ever reads
// from a descriptor number that the system has meanwhile handed to a newer
// socket.
class ClientSocket
{
public:
    // Takes ownership of a connected stream socket and sets TCP_NODELAY.
    explicit ClientSocket (int connectedDescriptor) noexcept;
    ~ClientSocket();

    ClientSocket (const ClientSocket&) = delete;
    ClientSocket& operator= (const ClientSocket&) = delete;

    // False once close() ran or a write gave up.
    bool isConnected() const noexcept;

    // Handler thread only. Blocks until numBytes bytes have arrived; false
    // when the peer closed, the socket was closed or an error occurred.
    bool readExactly (void* destination, size_t numBytes) noexcept;

    enum class WriteOutcome
    {
        written,
        stalled, // the peer took no byte for the stall limit
        failed   // closed meanwhile, reset by the peer, or another error
    };

    // Writer thread only. Writes every byte or gives up: bounded by lack of
    // progress, not by total time, so a slow link still gets a large frame
    // whole. Anything but written closes the connection: a frame cut short
    // leaves the byte stream unusable, and the closed socket wakes the
    // handler, which removes the client. Never raises SIGPIPE.
    WriteOutcome writeAll (const void* source, size_t numBytes, int stallLimitMs) noexcept;

    // Shuts the connection down in both directions. Any thread; idempotent.
    void close() noexcept;

private:
    const int descriptor_;
    std::atomic<bool> connected_ { true };
};

} // namespace ToviNet

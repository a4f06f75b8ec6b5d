#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ToviNet
{

// The reply address of a channel stream: the sender of its last datagram, as
// address text and port. One writer (the stream's receive thread) rewrites
// it under a sequence counter that is odd while the write runs; readers (the
// engine clock thread) copy it without ever waiting and are told when their
// copy was torn. The address bytes are atomic words so that a torn
// copy is a detected retry case, not a data race.
class LearnedPeer
{
public:
    static constexpr size_t kAddressBytes = 64;

    // Receive thread only: records the sender unless it is the known peer
    // already; a new peer is flagged as changed.
    void learn (const char* address, uint32_t port) noexcept;

    // Any thread: copies the peer. False when no peer is known or when the
    // receive thread was rewriting it during the copy.
    bool copy (char (&address)[kAddressBytes], uint32_t& port) const noexcept;

    bool isKnown() const noexcept;

    // Engine clock thread: whether the peer changed since the last call.
    bool takeChanged() noexcept;

    // Only while the receive thread is stopped: the next datagram's sender
    // is learnt afresh.
    void forget() noexcept;

private:
    static constexpr size_t kWords = kAddressBytes / sizeof (uint64_t);
    using Words = std::array<uint64_t, kWords>;

    static Words toWords (const char* address) noexcept;

    std::atomic<uint32_t> sequence_ { 0 };
    std::array<std::atomic<uint64_t>, kWords> address_ {};
    std::atomic<uint32_t> port_ { 0 };
    std::atomic<bool> known_ { false };
    std::atomic<bool> changed_ { false };
};

} // namespace ToviNet

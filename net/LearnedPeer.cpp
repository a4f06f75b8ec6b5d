#include "net/LearnedPeer.h"

#include <cstring>

namespace ToviNet
{

LearnedPeer::Words LearnedPeer::toWords (const char* address) noexcept
{
    // At most 63 bytes of text and a terminating zero, zero-filled.
    char text[kAddressBytes] {};
    std::strncpy (text, address, kAddressBytes - 1);

    Words words;
    std::memcpy (words.data(), text, sizeof (text));
    return words;
}

void LearnedPeer::learn (const char* address, uint32_t port) noexcept
{
    const auto words = toWords (address);

    // Relaxed loads: this thread is the only writer of the peer.
    if (known_.load (std::memory_order_relaxed) && port_.load (std::memory_order_relaxed) == port)
    {
        bool same = true;
        for (size_t i = 0; i < kWords; ++i)
            same = same && address_[i].load (std::memory_order_relaxed) == words[i];

        if (same)
            return;
    }

    const uint32_t start = sequence_.load (std::memory_order_relaxed);
    sequence_.store (start + 1, std::memory_order_relaxed);

    // Release: a reader that sees any of the new words also sees the odd
    // sequence that preceded them, so it rejects its copy.
    for (size_t i = 0; i < kWords; ++i)
        address_[i].store (words[i], std::memory_order_release);
    port_.store (port, std::memory_order_release);

    // Release: the new words are complete before the even sequence.
    sequence_.store (start + 2, std::memory_order_release);
    known_.store (true, std::memory_order_release);
    changed_.store (true, std::memory_order_release);
}

bool LearnedPeer::copy (char (&address)[kAddressBytes], uint32_t& port) const noexcept
{
    if (! known_.load (std::memory_order_acquire))
        return false;

    // Acquire: pairs with the even store that ended the last write.
    const uint32_t before = sequence_.load (std::memory_order_acquire);
    if ((before & 1) != 0)
        return false;

    // Acquire: these loads stay before the second load of the sequence, and
    // a word of an overlapping write brings its odd sequence with it.
    Words words;
    for (size_t i = 0; i < kWords; ++i)
        words[i] = address_[i].load (std::memory_order_acquire);
    port = port_.load (std::memory_order_acquire);

    if (sequence_.load (std::memory_order_relaxed) != before)
        return false;

    std::memcpy (address, words.data(), sizeof (address));
    return true;
}

bool LearnedPeer::isKnown() const noexcept
{
    return known_.load (std::memory_order_acquire);
}

bool LearnedPeer::takeChanged() noexcept
{
    return changed_.exchange (false, std::memory_order_acq_rel);
}

void LearnedPeer::forget() noexcept
{
    known_.store (false, std::memory_order_release);
}

} // namespace ToviNet

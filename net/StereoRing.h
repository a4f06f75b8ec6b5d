#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace ToviNet
{

constexpr uint32_t kNetAudioRingFrames = 8192;

// The receive ring of one channel stream: 8192 stereo frames, frame i at
// index i & 8191, with free-running 32-bit frame counters.
// One producer (the stream's receive thread: append) and one consumer (the
// engine clock thread: everything under "Consumer"). Neither side ever
// blocks. A producer that runs more than a ring ahead overwrites the oldest
// unread frames and reports them through the overflow count, which the
// consumer takes to skip them. The samples are relaxed atomics because such
// an overwrite may meet a read of the same frames: the consumer then gets
// frames of either lap, never undefined behaviour.
class StereoRing
{
public:
    // Producer: appends frames as they lie on the wire (interleaved
    // little-endian f32, left then right). Returns the number of unread
    // frames this append overwrote (0 normally).
    uint32_t append (const unsigned char* wireFrames, uint32_t frames) noexcept;

    // Consumer: takes and clears the frames overwritten since the last take.
    uint32_t takeOverflow() noexcept;
    // Consumer: written minus read frames, signed; negative when the read
    // position has passed the write position.
    int32_t available() const noexcept;
    // Consumer: copies the next frames out and advances past them.
    void read (float* left, float* right, uint32_t frames) noexcept;
    void skip (uint32_t frames) noexcept;
    // Consumer: drops everything buffered and any pending overflow.
    void discardAll() noexcept;
    // Consumer: moves the read position to the write position.
    void skipToEnd() noexcept;

    // Only while the producer is stopped: empties the ring.
    void reset() noexcept;

private:
    static constexpr uint32_t kMask = kNetAudioRingFrames - 1;
    static_assert ((kNetAudioRingFrames & kMask) == 0);

    std::array<std::atomic<float>, kNetAudioRingFrames> left_ {};
    std::array<std::atomic<float>, kNetAudioRingFrames> right_ {};
    alignas (64) std::atomic<uint32_t> writeFrame_ { 0 };
    alignas (64) std::atomic<uint32_t> readFrame_ { 0 };
    std::atomic<uint32_t> overflowFrames_ { 0 };
};

} // namespace ToviNet

#include "net/StereoRing.h"

#include <algorithm>
#include <cstring>

namespace ToviNet
{

static_assert (std::atomic<float>::is_always_lock_free);

uint32_t StereoRing::append (const unsigned char* wireFrames, uint32_t frames) noexcept
{
    // Relaxed: only this thread writes writeFrame_.
    const uint32_t write = writeFrame_.load (std::memory_order_relaxed);
    // Acquire: the consumer's reads of the frames it released are complete
    // before this append reuses their slots.
    const uint32_t read = readFrame_.load (std::memory_order_acquire);

    // A consumer that skipped past the write position has nothing buffered.
    const auto buffered = static_cast<uint32_t> (std::max<int32_t> (0, static_cast<int32_t> (write - read)));
    uint32_t overwritten = 0;

    if (buffered + frames > kNetAudioRingFrames)
    {
        overwritten = buffered + frames - kNetAudioRingFrames;
        // Relaxed: a count the consumer takes at a later block; it orders nothing.
        overflowFrames_.fetch_add (overwritten, std::memory_order_relaxed);
    }

    for (uint32_t i = 0; i < frames; ++i)
    {
        float sample[2];
        std::memcpy (sample, wireFrames + i * sizeof (sample), sizeof (sample));
        const auto index = (write + i) & kMask;
        left_[index].store (sample[0], std::memory_order_relaxed);
        right_[index].store (sample[1], std::memory_order_relaxed);
    }

    // Release: the samples are visible before the frames are counted.
    writeFrame_.store (write + frames, std::memory_order_release);
    return overwritten;
}

uint32_t StereoRing::takeOverflow() noexcept
{
    return overflowFrames_.exchange (0, std::memory_order_relaxed);
}

int32_t StereoRing::available() const noexcept
{
    // Acquire pairs with append's release: counted frames are readable.
    const uint32_t write = writeFrame_.load (std::memory_order_acquire);
    return static_cast<int32_t> (write - readFrame_.load (std::memory_order_relaxed));
}

void StereoRing::read (float* left, float* right, uint32_t frames) noexcept
{
    const uint32_t start = readFrame_.load (std::memory_order_relaxed);

    for (uint32_t k = 0; k < frames; ++k)
    {
        const auto index = (start + k) & kMask;
        left[k] = left_[index].load (std::memory_order_relaxed);
        right[k] = right_[index].load (std::memory_order_relaxed);
    }

    // Release: these reads finish before the producer may reuse the slots.
    readFrame_.store (start + frames, std::memory_order_release);
}

void StereoRing::skip (uint32_t frames) noexcept
{
    readFrame_.store (readFrame_.load (std::memory_order_relaxed) + frames, std::memory_order_release);
}

void StereoRing::discardAll() noexcept
{
    skipToEnd();
    overflowFrames_.store (0, std::memory_order_relaxed);
}

void StereoRing::skipToEnd() noexcept
{
    readFrame_.store (writeFrame_.load (std::memory_order_acquire), std::memory_order_release);
}

void StereoRing::reset() noexcept
{
    writeFrame_.store (0, std::memory_order_relaxed);
    readFrame_.store (0, std::memory_order_relaxed);
    overflowFrames_.store (0, std::memory_order_relaxed);
}

} // namespace ToviNet

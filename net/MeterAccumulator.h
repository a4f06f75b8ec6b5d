#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace ToviNet
{

// The meter record of one side (input or output) of one channel strip: what
// the render threads accumulated since the meter broadcaster last took it.
//
// Producer: the render thread that runs the strip's job (one per block).
// Consumer: the meter broadcaster's timer on the message thread, which takes
// and resets every field with an atomic exchange against zero. Neither side
// waits. Every update is an atomic read-modify-write with relaxed ordering:
// the fields are independent values, and a value that arrives during a take
// lands in that window or in the next one, never lost.
struct MeterAccumulator
{
    std::atomic<float> peakL { 0.0f };
    std::atomic<float> peakR { 0.0f };
    std::atomic<float> sumSqL { 0.0f };
    std::atomic<float> sumSqR { 0.0f };
    std::atomic<uint32_t> sampleCount { 0 }; // samples per side
    std::atomic<uint8_t> clipL { 0 };        // a block peak reached 1.0
    std::atomic<uint8_t> clipR { 0 };
    std::atomic<uint8_t> dirty { 0 };        // set by every accumulation

    // Render thread: adds one block of two channels. Allocates nothing.
    void process (const float* left, const float* right, int numSamples) noexcept
    {
        const float peakOfLeft = peakMagnitude (left, numSamples);
        const float peakOfRight = peakMagnitude (right, numSamples);

        raiseTo (peakL, peakOfLeft);
        raiseTo (peakR, peakOfRight);
        sumSqL.fetch_add (sumOfSquares (left, numSamples), std::memory_order_relaxed);
        sumSqR.fetch_add (sumOfSquares (right, numSamples), std::memory_order_relaxed);

        if (peakOfLeft >= 1.0f)
            clipL.store (1, std::memory_order_relaxed);

        if (peakOfRight >= 1.0f)
            clipR.store (1, std::memory_order_relaxed);

        sampleCount.fetch_add (static_cast<uint32_t> (std::max (numSamples, 0)), std::memory_order_relaxed);
        dirty.store (1, std::memory_order_relaxed);
    }

private:
    static float peakMagnitude (const float* samples, int numSamples) noexcept
    {
        if (numSamples <= 0)
            return 0.0f;

        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
        return std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
    }

    static float sumOfSquares (const float* samples, int numSamples) noexcept
    {
        float sum = 0.0f;

        for (int i = 0; i < numSamples; ++i)
            sum += samples[i] * samples[i];

        return sum;
    }

    // A NaN never compares greater, so it never replaces a peak.
    static void raiseTo (std::atomic<float>& peak, float candidate) noexcept
    {
        float current = peak.load (std::memory_order_relaxed);

        while (candidate > current && ! peak.compare_exchange_weak (current, candidate, std::memory_order_relaxed))
        {
        }
    }
};

static_assert (sizeof (MeterAccumulator) == 24, "the meter record is 24 bytes");
static_assert (std::atomic<float>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free
                   && std::atomic<uint8_t>::is_always_lock_free,
               "the render threads must never take a lock on a meter");

} // namespace ToviNet

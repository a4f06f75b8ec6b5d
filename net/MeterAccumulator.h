#pragma once

#include <atomic>
#include <cstdint>

namespace ToviNet
{

// One channel side's meter values since the meter broadcaster last read
// them. The strip jobs of the engine add to it with atomic operations; the
// broadcaster takes every field with an atomic exchange against zero, so the
// two never share a lock.
struct MeterAccumulator
{
    std::atomic<float> peakL { 0.0f };     // largest magnitude
    std::atomic<float> peakR { 0.0f };
    std::atomic<float> sumSqL { 0.0f };    // sum of squared samples
    std::atomic<float> sumSqR { 0.0f };
    std::atomic<uint32_t> sampleCount { 0 }; // samples per side
    std::atomic<uint8_t> clipL { 0 };      // a block peak reached 1.0
    std::atomic<uint8_t> clipR { 0 };
    std::atomic<uint8_t> dirty { 0 };      // set by every accumulation
};

} // namespace ToviNet

#pragma once

#include "diagnostics/ToviContentionLog.h"

#include <array>
#include <cstdint>

// Turns the strips' running counts of failed plug-in try-locks into
// per-second entries of the contention log. It takes plain values, so the
// caller reads each strip's counter itself.
//
// Message thread only: the housekeeping tick, once a second.
class ContentionSampler
{
public:
    static constexpr int kNumStrips = 64;

    explicit ContentionSampler (ToviContentionLog& log = ToviContentionLog::getInstance());

    // One strip's current count. Queues an entry with the growth since this
    // strip's previous sample (unsigned 32-bit difference, so a wrapped
    // counter is harmless) when it is not 0 and reaches the log's threshold.
    // The first sample of a strip counts from 0. An index outside 0 to 63 is
    // ignored.
    void sample (int stripIndex, uint32_t contentionCount, juce::int64 nowMs);

private:
    ToviContentionLog& log_;
    std::array<uint32_t, kNumStrips> lastCounts_ {};
};

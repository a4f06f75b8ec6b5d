#pragma once

#include <cstdint>

// Base of every slot generation: the wall-clock time in milliseconds when the
// process started, shifted left by 20 bits, set by static initialisation
// before main. Runs that start at least a millisecond apart therefore hand out
// generations at least 2^20 apart, so a generation carried by a stale crash or
// reload event is practically never met again in a later run.
extern const uint64_t kSvrSlotGenEpoch;

// The epoch for a given wall-clock time in milliseconds since 1970.
constexpr uint64_t slotGenerationEpochFor (uint64_t wallClockMs) noexcept
{
    return wallClockMs << 20;
}

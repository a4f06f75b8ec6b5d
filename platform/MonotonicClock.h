#pragma once

#include <cstdint>

namespace tovi::platform
{

inline constexpr int64_t kNanosPerMilli = 1'000'000;

// Nanoseconds of CLOCK_MONOTONIC: the engine's block deadlines run on it.
int64_t monotonicNanos() noexcept;

// Milliseconds of CLOCK_MONOTONIC: periods and time-outs that must not follow
// a change of the time of day.
inline int64_t monotonicMillis() noexcept { return monotonicNanos() / kNanosPerMilli; }

// Nanoseconds of CLOCK_MONOTONIC_RAW, the clock that never slews: the
// "monoNs" and "monoMs" values of the diagnostic lines use it.
int64_t monotonicRawNanos() noexcept;

// Sleeps until CLOCK_MONOTONIC reaches the absolute deadline (nanoseconds);
// returns at once when the deadline has passed. Resumes after signals.
void sleepUntil (int64_t deadlineNanos) noexcept;

} // namespace tovi::platform

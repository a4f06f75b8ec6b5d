/*
 * Reads the monotonic clocks as nanoseconds and sleeps until an absolute monotonic deadline.
 */
#include "platform/MonotonicClock.h"

#include <cerrno>
#include <ctime>

namespace tovi::platform
{

static int64_t readClock (clockid_t clock) noexcept
{
    timespec ts {};
    clock_gettime (clock, &ts);
    // For example, 3 s and 250 ns give 3000000250.
    return static_cast<int64_t> (ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t monotonicNanos() noexcept    { return readClock (CLOCK_MONOTONIC); }
int64_t monotonicRawNanos() noexcept { return readClock (CLOCK_MONOTONIC_RAW); }

void sleepUntil (int64_t deadlineNanos) noexcept
{
    timespec deadline {};
    deadline.tv_sec = static_cast<time_t> (deadlineNanos / 1000000000LL);
    deadline.tv_nsec = static_cast<long> (deadlineNanos % 1000000000LL);

    // Because the deadline is absolute, a sleep cut short by a signal resumes without drift.
    // clock_nanosleep returns the error number rather than setting errno.
    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    {
    }
}

} // namespace tovi::platform

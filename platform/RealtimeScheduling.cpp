/*
 * Maps the time-constraint request onto SCHED_FIFO at one priority, remembering the period per
 * thread; the QoS calls do nothing.
 */
#include "platform/RealtimeScheduling.h"

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tovi::platform
{

// Above every ordinary thread and the kernel's soft-interrupt threads (50),
// below the kernel's own watchdogs (99).
static constexpr int kRealtimePriority = 70;

// Per thread: each thread reads back only its own granted period.
static thread_local int64_t t_grantedPeriodNs = 0;

int setTimeConstraintPolicy (int64_t periodNs, int64_t) noexcept
{
    sched_param param {};
    param.sched_priority = kRealtimePriority;

    // pthread calls return the error number instead of setting errno; it is passed on unchanged.
    if (const int result = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param); result != 0)
        return result;

    t_grantedPeriodNs = periodNs;
    return 0;
}

int64_t readTimeConstraintPeriodNs() noexcept
{
    int policy = 0;
    sched_param param {};

    // Any policy other than SCHED_FIFO gives 0, even when a period was once recorded.
    if (pthread_getschedparam (pthread_self(), &policy, &param) != 0 || policy != SCHED_FIFO)
        return 0;

    return t_grantedPeriodNs;
}

void setUserInteractiveQos() noexcept {}

int currentQosClass() noexcept
{
    return kQosClassUnspecified;
}

uint64_t currentThreadSystemId() noexcept
{
    return static_cast<uint64_t> (syscall (SYS_gettid));
}

} // namespace tovi::platform

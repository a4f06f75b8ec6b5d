/*
 * Wraps an unnamed process-private POSIX semaphore that starts at zero, with a timed wait on the
 * monotonic clock.
 */
#include "platform/WorkerSemaphore.h"

#include <cerrno>
#include <ctime>

namespace tovi::platform
{

WorkerSemaphore::WorkerSemaphore() noexcept
{
    sem_init (&semaphore_, 0, 0);
}

WorkerSemaphore::~WorkerSemaphore()
{
    sem_destroy (&semaphore_);
}

void WorkerSemaphore::signal() noexcept
{
    sem_post (&semaphore_);
}

bool WorkerSemaphore::waitFor (int timeoutMs) noexcept
{
    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    // From 5.9 s with 250 ms, tv_nsec reaches 1.15e9 and the carry below makes it 6.15 s.
    deadline.tv_nsec += static_cast<long> (timeoutMs % 1000) * 1000000L;

    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }

    // The monotonic clock, so that a change of the wall clock never stretches the wait.
    for (;;)
    {
        if (sem_clockwait (&semaphore_, CLOCK_MONOTONIC, &deadline) == 0)
            return true;

        // An interrupted wait retries against the same absolute deadline; a timeout returns false.
        if (errno != EINTR)
            return false;
    }
}

} // namespace tovi::platform

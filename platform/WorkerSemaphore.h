#pragma once

#include <semaphore.h>

namespace tovi::platform
{

// Stand-in for the Mach semaphore that wakes one render worker: a counting
// POSIX semaphore. Any thread may signal (never blocks, never allocates);
// only the owning worker waits.
class WorkerSemaphore
{
public:
    WorkerSemaphore() noexcept;
    ~WorkerSemaphore();

    WorkerSemaphore (const WorkerSemaphore&) = delete;
    WorkerSemaphore& operator= (const WorkerSemaphore&) = delete;

    void signal() noexcept;

    // Waits at most timeoutMs on the monotonic clock; true when a signal was taken.
    bool waitFor (int timeoutMs) noexcept;

private:
    sem_t semaphore_ {};
};

} // namespace tovi::platform

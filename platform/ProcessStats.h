#pragma once

#include <cstdint>
#include <vector>

namespace tovi::platform
{

// Resident memory of this process in KiB (from /proc/self/statm), or -1.
int64_t queryResidentKb() noexcept;

// Physical memory of the machine in bytes, or 0 when it cannot be read.
uint64_t physicalMemoryBytes() noexcept;

// Cumulative tick counts of one logical processor, as /proc/stat lists them.
struct CpuTicks
{
    uint64_t user = 0, system = 0, idle = 0, nice = 0;
};

// One entry per logical processor, in processor order; empty on failure.
std::vector<CpuTicks> readCpuTicks();

// Linux has no performance/efficiency core split that the system could ask
// for, so the performance-core count is always 0 here.
int performanceCoreCount() noexcept;

} // namespace tovi::platform

/*
 * Reads memory and per-processor tick figures from /proc and sysconf; each reader gives -1, 0 or
 * an empty list when they cannot be read.
 */
#include "platform/ProcessStats.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace tovi::platform
{

int64_t queryResidentKb() noexcept
{
    FILE* file = std::fopen ("/proc/self/statm", "r");
    if (file == nullptr)
        return -1;

    long long totalPages = 0, residentPages = 0;
    const int fields = std::fscanf (file, "%lld %lld", &totalPages, &residentPages);
    std::fclose (file);

    if (fields != 2)
        return -1;

    // statm counts pages, so resident KiB is pages times page size over 1024: 1000 pages of 4096
    // bytes give 4000.
    return residentPages * (sysconf (_SC_PAGESIZE) / 1024);
}

uint64_t physicalMemoryBytes() noexcept
{
    const long pages = sysconf (_SC_PHYS_PAGES);
    const long pageSize = sysconf (_SC_PAGESIZE);
    // Both values are widened to 64 bits before the product; a failed sysconf (-1) yields 0.
    return pages > 0 && pageSize > 0 ? static_cast<uint64_t> (pages) * static_cast<uint64_t> (pageSize) : 0;
}

std::vector<CpuTicks> readCpuTicks()
{
    std::vector<CpuTicks> result;
    FILE* file = std::fopen ("/proc/stat", "r");
    if (file == nullptr)
        return result;

    char line[512];
    while (std::fgets (line, sizeof (line), file) != nullptr)
    {
        // Per-processor lines are "cpuN ..."; the first "cpu " line is the total.
        if (std::strncmp (line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9')
            continue;

        unsigned index = 0;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0;
        // Only the first four counters are read; a line that does not yield all five fields is
        // left out.
        if (std::sscanf (line, "cpu%u %llu %llu %llu %llu", &index, &user, &nice, &system, &idle) == 5)
            result.push_back ({ user, system, idle, nice });
    }

    std::fclose (file);
    return result;
}

int performanceCoreCount() noexcept
{
    return 0;
}

} // namespace tovi::platform

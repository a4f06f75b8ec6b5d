/*
 * Wraps the platform's resident-memory query and reads the sampling interval from the environment
 * once, with a default and clamping.
 */
#include "diagnostics/ResidentMemory.h"

#include "platform/ProcessStats.h"

#include <climits>
#include <cstdlib>

uint64_t queryResidentKb() noexcept
{
    const auto kb = tovi::platform::queryResidentKb();
    // A zero or negative platform result becomes 0.
    return kb > 0 ? (uint64_t) kb : 0;
}

int parseRssIntervalMs (const char* text) noexcept
{
    constexpr int kDefaultIntervalMs = 5000;

    if (text == nullptr)
        return kDefaultIntervalMs;

    // strtoll reads what atoi reads, without atoi's undefined overflow.
    const long long value = std::strtoll (text, nullptr, 10);
    if (value <= 0)
        return kDefaultIntervalMs;
    // For example, "99999999999" gives INT_MAX, while "-5" and "abc" (read as 0) give 5000.
    return value > INT_MAX ? INT_MAX : (int) value;
}

int rssIntervalMs()
{
    static const int intervalMs = parseRssIntervalMs (std::getenv ("TOVI_RSS_INTERVAL_MS"));
    return intervalMs;
}

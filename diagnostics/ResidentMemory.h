#pragma once

#include <cstdint>

// The process's resident memory for the "[RT-RSS]" line, and the interval at
// which the housekeeping tick samples it.

// Any thread: the resident memory of this process in KiB (bytes / 1024,
// remainder discarded); 0 when it cannot be read.
uint64_t queryResidentKb() noexcept;

// TOVI_RSS_INTERVAL_MS as atoi reads it (leading blanks and a sign allowed,
// reading stops at the first non-digit): a value above 0 is used unchanged
// (clamped to the int range), anything else, null included, gives 5000.
int parseRssIntervalMs (const char* text) noexcept;

// Any thread: the memory sampling interval in milliseconds, read from the
// environment once, at the first call in the process.
int rssIntervalMs();

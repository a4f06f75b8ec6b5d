#pragma once

#include <cstdint>

// The two restart budgets of a slot whose plug-in crashed.

// Silent-reload requests since the slot's last successful load; a request
// is refused when the count before it has reached this.
constexpr int kSvrMaxSlotRestarts = 3;

// Automatic restarts per burst of crashes; the next crash of the burst
// isolates the slot for good.
constexpr int kSvrMaxAutoRestarts = 3;

// A crash more than this long after the slot's last automatic restart starts
// a new burst; at exactly this gap the burst goes on.
constexpr int64_t kSvrAutoRestartStableMs = 10000;

// The slot's burst count after a crash at crashTimeMs, from its count and
// the time of its last automatic restart (0: never restarted).
constexpr int nextAutoRestartCount (int count, int64_t lastAutoRestartMs, int64_t crashTimeMs) noexcept
{
    return (lastAutoRestartMs != 0 && crashTimeMs - lastAutoRestartMs > kSvrAutoRestartStableMs) ? 1 : count + 1;
}

// Whether a burst count leaves the slot isolated instead of restarted.
constexpr bool autoRestartBudgetExhausted (int burstCount) noexcept
{
    return burstCount > kSvrMaxAutoRestarts;
}

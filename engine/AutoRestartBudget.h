#pragma once

#include "engine/SlotRestartBudget.h"

#include <cstdint>

// The automatic-restart budget of one slot, as one rule that the crash
// handler and the self-checks both apply, so that the two can never drift
// apart.

enum class AutoRestartVerdict
{
    restart, // the slot is reloaded silently
    isolate  // the slot stays latched, passing its audio through, for good
};

struct AutoRestartDecision
{
    int attempt = 0; // the slot's burst count after this crash, 1 for the first of a burst
    AutoRestartVerdict verdict = AutoRestartVerdict::restart;
};

// Message thread (the crash handler) or the self-check thread: applies the
// burst rule to one slot's counters for a crash at crashTimeMs. The new burst
// count is stored into autoRestartCount; when the slot is to be restarted,
// crashTimeMs becomes its lastAutoRestartMs, while an isolating crash leaves
// that time alone.
constexpr AutoRestartDecision applyAutoRestartBudget (int& autoRestartCount, int64_t& lastAutoRestartMs,
                                                      int64_t crashTimeMs) noexcept
{
    autoRestartCount = nextAutoRestartCount (autoRestartCount, lastAutoRestartMs, crashTimeMs);

    if (autoRestartBudgetExhausted (autoRestartCount))
        return { autoRestartCount, AutoRestartVerdict::isolate };

    lastAutoRestartMs = crashTimeMs;
    return { autoRestartCount, AutoRestartVerdict::restart };
}

#pragma once

#include <cstdint>

namespace tovi::platform
{

// Stand-ins for the real-time scheduling of the engine's threads. The
// time-constraint policy (a period and a computation budget) becomes
// SCHED_FIFO, which has no period: the period is only remembered so that it
// can be read back. Every function acts on the calling thread.

// Result of asking for the real-time policy: 0 when granted, otherwise the
// errno of the refusal (EPERM without the privilege).
int setTimeConstraintPolicy (int64_t periodNs, int64_t computationNs) noexcept;

// The period granted to the calling thread by setTimeConstraintPolicy, or 0
// when the thread does not run under the real-time policy.
int64_t readTimeConstraintPeriodNs() noexcept;

// Quality-of-service classes as the system names them. Linux has no such
// classes: asking for one changes nothing and the class read back is always
// kQosClassUnspecified, as it also is on the original platform once the
// time-constraint policy has been set.
constexpr int kQosClassUnspecified = 0;
constexpr int kQosClassUserInteractive = 0x21;

void setUserInteractiveQos() noexcept;
int currentQosClass() noexcept;

// The kernel's id of the calling thread (what the logs print as its port).
uint64_t currentThreadSystemId() noexcept;

} // namespace tovi::platform

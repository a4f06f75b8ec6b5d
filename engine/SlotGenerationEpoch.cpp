/*
 * Computes the slot generation epoch once, during static initialisation, from the system clock's
 * milliseconds since its epoch.
 */
#include "engine/SlotGenerationEpoch.h"

#include <chrono>

namespace
{

uint64_t wallClockMsNow() noexcept
{
    using namespace std::chrono;
    return static_cast<uint64_t> (duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count());
}

} // namespace

const uint64_t kSvrSlotGenEpoch = slotGenerationEpochFor (wallClockMsNow());

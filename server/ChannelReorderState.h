#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

// The bookkeeping of channel moves and swaps, shared by their handlers
// (client handler threads, one at a time under reorderMutex_, and the work
// they hand to the message thread) and the housekeeping tick (message
// thread), which reads and resets the counters and watches a move that does
// not end. The flag that silences the engine lives in the engine state.
// Every counter is a relaxed atomic: each is read on its own, never to order
// other data.
struct ChannelReorderState
{
    static constexpr size_t kHistogramBuckets = 8;

    // Serialises moves and swaps; nothing else takes it. Timed, so that a
    // request waiting for it can see that its thread is told to exit.
    std::timed_mutex reorderMutex_;

    // Raw monotonic ns at which the running move or swap silenced the engine; 0 when none runs.
    std::atomic<int64_t> reorderStartNs_ { 0 };
    // The last move or swap's sequence number; the first is 1.
    std::atomic<uint32_t> reorderSeq_ { 0 };
    // Durations: <50 us, <500 us, <5 ms, <50 ms, <500 ms, <5 s, longer; the
    // last bucket is reported but never counted.
    std::array<std::atomic<uint64_t>, kHistogramBuckets> reorderHistogram_ {};
    // Requests that found the mutex taken, and how long they waited for it.
    std::atomic<uint32_t> reorderTryLockFails_ { 0 };
    std::atomic<uint32_t> reorderBlocked_ { 0 };
    std::atomic<uint64_t> reorderWaitTotalNs_ { 0 };

    // The bucket of a duration in ns.
    static size_t bucketFor (uint64_t elapsedNs) noexcept
    {
        constexpr std::array<uint64_t, 6> bounds { 50'000, 500'000, 5'000'000, 50'000'000, 500'000'000,
                                                   5'000'000'000 };
        size_t bucket = 0;

        while (bucket < bounds.size() && elapsedNs >= bounds[bucket])
            ++bucket;

        return bucket;
    }
};

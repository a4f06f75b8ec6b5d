#pragma once

#include "platform/ProcessStats.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// The load of every processor of the machine between two samples, from the
// system's per-processor tick counters, performance cores first. The server
// object's housekeeping tick (message thread) and the engine's control thread
// both sample it; each sample and the copy of its result happen under the
// sampler's own lock, so the two callers never see a half-replaced result.
class AudioWorkerLoadSampler
{
public:
    using TickSource = std::function<std::vector<tovi::platform::CpuTicks>()>;

    struct Loads
    {
        std::vector<uint8_t> loads; // 0 to 100 per processor, performance cores first
        int perfCoreCount = 0;      // leading entries of loads that are performance cores
    };

    // Reads the system's tick counters and performance-core count, and takes
    // the priming sample.
    AudioWorkerLoadSampler();

    // As above with another tick source and performance-core count.
    AudioWorkerLoadSampler (TickSource ticks, int perfLevel0Cpus);

    AudioWorkerLoadSampler (const AudioWorkerLoadSampler&) = delete;
    AudioWorkerLoadSampler& operator= (const AudioWorkerLoadSampler&) = delete;

    // Message thread or control thread: takes a sample and returns the
    // latest result. The loads cover the time since the previous sample by
    // either caller; they stay as they were when the counters cannot be read
    // or the processor count changed (which also resets the baseline), and
    // are empty until the second sample.
    Loads sample();

    // One load per processor from two sets of counters; empty when the
    // processor counts differ or are 0. Counters are subtracted with
    // unsigned wrap-around; a processor without ticks in between counts 0.
    static std::vector<uint8_t> loadsBetween (const std::vector<tovi::platform::CpuTicks>& previous,
                                              const std::vector<tovi::platform::CpuTicks>& current);

private:
    std::mutex lock_;
    TickSource ticks_;
    std::vector<uint8_t> loads_;
    int perfCoreCount_ = 0;
    int perfLevel0Cpus_ = 0;
    std::vector<tovi::platform::CpuTicks> prevCpuInfo_;
};

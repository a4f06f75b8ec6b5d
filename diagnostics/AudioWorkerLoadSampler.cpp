/*
 * Turns two successive readings of the per-processor tick counters into 0 to 100 loads and
 * reorders them so that performance cores come first. sample() keeps the last reading as the
 * baseline under the lock, so each result spans the time since the previous call from either
 * thread. The constructor takes the priming reading, so a caller's first sample already yields
 * loads.
 */
#include "diagnostics/AudioWorkerLoadSampler.h"

#include <algorithm>

AudioWorkerLoadSampler::AudioWorkerLoadSampler()
    : AudioWorkerLoadSampler (tovi::platform::readCpuTicks, tovi::platform::performanceCoreCount())
{
}

AudioWorkerLoadSampler::AudioWorkerLoadSampler (TickSource ticks, int perfLevel0Cpus)
    : ticks_ (std::move (ticks)), perfLevel0Cpus_ (perfLevel0Cpus)
{
    // Priming call: it stores the first counters as the baseline, and its empty result is dropped.
    sample();
}

std::vector<uint8_t> AudioWorkerLoadSampler::loadsBetween (const std::vector<tovi::platform::CpuTicks>& previous,
                                                           const std::vector<tovi::platform::CpuTicks>& current)
{
    std::vector<uint8_t> loads;
    if (previous.size() != current.size() || current.empty())
        return loads;

    loads.reserve (current.size());
    for (size_t i = 0; i < current.size(); ++i)
    {
        const auto& was = previous[i];
        const auto& now = current[i];
        // The differences are unsigned, so a counter that wrapped still gives its small delta.
        // Example: user 10 to 70, system 5 to 25, nice 0 to 0 and idle 100 to 220 give busy 80,
        // total 200 and load 40.
        const uint64_t busy = (now.user - was.user) + (now.system - was.system) + (now.nice - was.nice);
        const uint64_t total = busy + (now.idle - was.idle);
        // A total of 0 means no tick passed on that processor.
        const uint64_t load = total == 0 ? 0 : busy * 100 / total;
        loads.push_back ((uint8_t) std::min<uint64_t> (load, 100));
    }
    return loads;
}

AudioWorkerLoadSampler::Loads AudioWorkerLoadSampler::sample()
{
    std::lock_guard<std::mutex> guard (lock_);

    auto current = ticks_();
    if (! current.empty())
    {
        const bool primed = ! prevCpuInfo_.empty();
        const auto loads = primed ? loadsBetween (prevCpuInfo_, current) : std::vector<uint8_t>();
        // The new counters become the baseline even when the processor count changed, so that
        // sample gives no loads and the next one measures from here.
        prevCpuInfo_ = std::move (current);

        if (! loads.empty())
        {
            const int n = (int) loads.size();
            // A reported performance-core count above n makes every entry a performance core, and
            // a negative count makes none.
            const int p = std::clamp (perfLevel0Cpus_, 0, n);

            // The system lists the performance cores last.
            perfCoreCount_ = p;
            // Example with n 6 and p 2: loads [a b c d e f] become [e f a b c d].
            loads_.assign (loads.end() - p, loads.end());
            loads_.insert (loads_.end(), loads.begin(), loads.end() - p);
        }
    }

    // The copy is made under the lock. Unreadable counters return the previous result unchanged.
    return { loads_, perfCoreCount_ };
}

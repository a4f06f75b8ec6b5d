#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

// Keeps repeated server-log lines of one kind (channel reordering and its
// watchdog) from flooding the log: a line whose key was written at most a
// second before is dropped and counted, and the next line of that key that
// is written carries " [COALESCED xN]". Any thread. All keys share one
// mutex, held while the sink runs: the sink must be quick and must not call
// emit again (the production sink is the server log, whose own lock is
// always taken after this one).
class ReorderLogCoalescer
{
public:
    using Sink = std::function<void (const juce::String&)>;

    static constexpr int64_t kCoalesceWindowNs = 1'000'000'000;

    // Reads the raw monotonic clock and calls emitAt.
    void emit (const juce::String& key, const juce::String& line, Sink sink);

    // As emit, at the given raw monotonic time in nanoseconds. An empty sink
    // counts and time-stamps the line without writing it.
    void emitAt (int64_t nowNs, const juce::String& key, const juce::String& line, const Sink& sink);

private:
    std::mutex mutex_;
    std::map<juce::String, int64_t> lastEmitNs_;
    std::map<juce::String, int> suppressed_;
};

// The process-wide coalescer, built on first use.
ReorderLogCoalescer& reorderLogCoalescer();

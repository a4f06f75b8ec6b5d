/*
 * Drops repeats of a keyed log line within one window and appends the dropped count to the next
 * line of that key that is written. emit reads the clock and defers to emitAt, which does all of
 * the work under one mutex. reorderLogCoalescer supplies the shared instance.
 */
#include "diagnostics/ReorderLogCoalescer.h"

#include "platform/MonotonicClock.h"

void ReorderLogCoalescer::emit (const juce::String& key, const juce::String& line, Sink sink)
{
    // Read before the lock, so that waiting for it does not age the line.
    emitAt (tovi::platform::monotonicRawNanos(), key, line, sink);
}

void ReorderLogCoalescer::emitAt (int64_t nowNs, const juce::String& key, const juce::String& line, const Sink& sink)
{
    std::lock_guard<std::mutex> guard (mutex_);

    // The window is inclusive and measured from the last written line, because suppressed lines
    // never update lastEmitNs_. With a write at 0 s, lines at 0.5 s and 1.0 s are dropped, and a
    // line at 1.1 s is written with " [COALESCED x2]".
    if (const auto last = lastEmitNs_.find (key); last != lastEmitNs_.end() && nowNs - last->second <= kCoalesceWindowNs)
    {
        ++suppressed_[key];
        return;
    }

    auto& suppressed = suppressed_[key];
    const int count = suppressed;
    suppressed = 0;
    lastEmitNs_[key] = nowNs;

    if (! sink)
        return;

    sink (count > 0 ? line + " [COALESCED x" + juce::String (count) + "]" : line);
}

ReorderLogCoalescer& reorderLogCoalescer()
{
    static ReorderLogCoalescer coalescer;
    return coalescer;
}

// Chain snapshots of the structured event logger: the change notification,
// the 50 ms debounce and the snapshot lines.

#include "diagnostics/PatchLogger.h"

#include <utility>

namespace ToviPatch
{

namespace
{
    juce::String hexOf (uint32_t value, bool eightDigits)
    {
        // Nine bytes hold eight hex digits plus the terminator, so a full 32-bit value is never
        // cut short.
        char text[9];
        // The padding is chosen on each call: 0x1f prints as "1f" without eightDigits and as
        // "0000001f" with it.
        std::snprintf (text, sizeof (text), eightDigits ? "%08x" : "%x", value);
        return text;
    }
} // namespace

ChainQuery& ChainQuery::operator= (Fn fn)
{
    Fn previous;
    {
        std::lock_guard<std::mutex> guard (lock_);
        // The new function is swapped in under the lock, and the old one moves into previous, so
        // it is destroyed only after the guard's scope has closed.
        previous = std::exchange (fn_, std::move (fn));
    }
    // The old function dies outside the lock: its captures may log.
    return *this;
}

ChainQuery& ChainQuery::operator= (std::nullptr_t)
{
    // Clearing goes through the function overload, so the old function is likewise destroyed
    // outside the lock.
    return *this = Fn();
}

ChainQuery::operator bool() const
{
    std::lock_guard<std::mutex> guard (lock_);
    return static_cast<bool> (fn_);
}

ChainQuery::Fn ChainQuery::get() const
{
    std::lock_guard<std::mutex> guard (lock_);
    // A copy is returned so the caller runs the function after the lock is released, even if
    // another thread replaces it meanwhile.
    return fn_;
}

void PatchLogger::notifyChainChanged() noexcept
{
    auto& self = getInstance();
    // Relaxed: the debounce timer only needs to see the change at one of its
    // next ticks, and it reads the counter itself rather than data that the
    // change published.
    self.chainChangeCounter_.fetch_add (1, std::memory_order_relaxed);
    self.chainPending_.store (true, std::memory_order_relaxed);
}

void PatchLogger::startChainDebounce()
{
    getInstance().chainDebounceTimer_.startTimer (kChainDebounceTickMs);
}

void PatchLogger::stopChainDebounce()
{
    getInstance().chainDebounceTimer_.stopTimer();
}

void PatchLogger::chainDebounceTick()
{
    auto& self = getInstance();
    if (! self.chainPending_.load (std::memory_order_relaxed))
        return;

    const auto counter = self.chainChangeCounter_.load (std::memory_order_relaxed);
    if (counter != self.chainLastSeenCounter_.load (std::memory_order_relaxed))
    {
        // Every further change starts the quiet time again.
        self.chainLastSeenCounter_.store (counter, std::memory_order_relaxed);
        self.chainQuietRemainingMs_.store (kChainQuietMs, std::memory_order_relaxed);
        return;
    }

    // fetch_sub returns the value before subtracting. With kChainQuietMs equal to three ticks, the
    // reload leaves three ticks' worth. The next quiet ticks see three, then two, and return. The
    // third quiet tick sees one tick's worth and emits.
    const auto remaining = self.chainQuietRemainingMs_.fetch_sub (kChainDebounceTickMs, std::memory_order_relaxed);
    if (remaining > kChainDebounceTickMs)
        return;

    emitChainSnapshotImpl (false);
    // Pending is cleared even when emitChainSnapshotImpl skipped the snapshot for spacing or a
    // missing query. A missing query is still counted, and the next written snapshot reports it.
    self.chainPending_.store (false, std::memory_order_relaxed);
    self.chainQuietRemainingMs_.store (0, std::memory_order_relaxed);
}

void PatchLogger::flushPendingChainSnapshot()
{
    auto& self = getInstance();
    if (self.chainPending_.load (std::memory_order_relaxed))
        emitChainSnapshotImpl (false);

    self.chainPending_.store (false, std::memory_order_relaxed);
    self.chainQuietRemainingMs_.store (0, std::memory_order_relaxed);
    // Marking the current count as seen keeps the next tick from starting a quiet period for
    // changes this flush already covered.
    self.chainLastSeenCounter_.store (self.chainChangeCounter_.load (std::memory_order_relaxed), std::memory_order_relaxed);
}

void PatchLogger::emitChainSnapshotImpl (bool force)
{
    auto& self = getInstance();

    const auto query = self.chainQueryFn.get();
    // With no query installed the request is only counted. The next snapshot reports the count as
    // a [PATCH-CHAIN-DROP] line.
    if (! query)
    {
        self.droppedNoQuery_.fetch_add (1);
        return;
    }

    // Without a sink nothing is counted and the spacing state is left untouched.
    if (! self.hasSink())
        return;

    const auto now = self.rawMillis();

    if (force)
    {
        // A forced baseline ignores spacing but still stamps the time, so the next unforced
        // snapshot is spaced from it.
        self.lastDumpMs_.store (now);
    }
    else
    {
        auto last = self.lastDumpMs_.load();
        // A stored time of 0 means no snapshot yet, so the first unforced one is never held back
        // by spacing.
        if (last != 0 && now - last < kChainMinDumpIntervalMs)
            return;
        // Two concurrent requests cannot both pass the spacing test.
        if (! self.lastDumpMs_.compare_exchange_strong (last, now))
            return;
    }

    int64_t latencyMs = 0;
    int64_t noDumpYet = 0;
    // Only the call that swaps firstDumpMs_ away from 0 computes a latency; every later dump
    // reports 0.
    if (self.firstDumpMs_.compare_exchange_strong (noDumpYet, now))
    {
        const auto start = self.sessionStartMs_.load();
        // For example, a session start of 1000 and a first dump at 1350 give 350. An unset start,
        // or one later than now, gives 0.
        latencyMs = start != 0 && start <= now ? now - start : 0;
    }

    if (const auto lost = self.droppedNoQuery_.exchange (0); lost != 0)
        self.deliver ("[PATCH-CHAIN-DROP] schemaVersion=1 count=" + juce::String ((juce::int64) lost)
                      + " reason=chainQueryFn_unset");

    const auto snapshot = query();

    if (snapshot.extraLine.isNotEmpty())
        self.deliver (snapshot.extraLine);

    // The sink is loaded again because it may have gone since hasSink. A missing one skips only
    // the environment line and counts it in envDropCount_.
    if (const auto sink = self.loadSink(); ! usable (sink))
    {
        self.envDropCount_.fetch_add (1);
    }
    else
    {
        // fetch_add returns the old value, so envSeq starts at 1; sessionSeq below does the same.
        const auto envSeq = self.envSeq_.fetch_add (1) + 1;
        juce::String env ("[PATCH-ENV] schemaVersion=1");
        env << " envSeq=" << juce::String (envSeq)
            << " monoNs=" << (juce::int64) self.rawNanos()
            << " audioDevice=" << (snapshot.audioDevice.isEmpty() ? juce::String ("pending") : snapshot.audioDevice)
            << " sampleRate=" << snapshot.sampleRate
            << " bufferSize=" << snapshot.bufferSize
            << " actualBufferSize=" << snapshot.actualBufferSize
            << " pluginChainHash=0x" << hexOf (snapshot.pluginChainHash, false);
        (*sink) (env);
    }

    const auto sessionSeq = self.sessionSeq_.fetch_add (1) + 1;
    juce::String dump ("[C9-DUMP] schemaVersion=1");
    // Apart from nodeId, monoMs, sessionSeq, firstDumpLatencyMs, baseline, chainHash and n, every
    // field in this line is literal text, the same in every dump.
    dump << " nodeId=" << nodeId()
         << " monoMs=" << (juce::int64) now
         << " sessionSeq=" << juce::String (sessionSeq)
         << " firstDumpLatencyMs=" << (juce::int64) latencyMs
         << " baseline=" << (force ? "1" : "0")
         << " localL/R/T=0,0,0 localDepthL/R/T=0,0,0 serverL/R/T=0,0,0 serverDepthL/R/T=0,0,0"
         << " chainHash=0x" << hexOf (snapshot.pluginChainHash, true)
         << " n=" << snapshot.actualBufferSize
         << " droppedNoQuery=0 droppedBackpressure=0 asyncCapBump=0 asyncCapFrom=0"
         << " asyncCap=512 asyncCapInit=0 asyncCapBumpMs=0";
    // The dump goes through deliver, whereas the environment line was written straight to the
    // loaded sink.
    self.deliver (dump);
}

} // namespace ToviPatch

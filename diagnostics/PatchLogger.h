#pragma once

#include "diagnostics/BuildIdentity.h"
#include "diagnostics/NodeId.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ToviPatch
{

// The state of every strip's plug-in chain and of the audio format, as the
// server core's chain query function reports it for a chain snapshot.
struct ChainSnapshot
{
    juce::String audioDevice { "pending" }; // "satellite" while the engine runs
    int sampleRate = 0;                     // Hz, truncated; 0 while the engine is off
    int bufferSize = 0;                     // 0 while the engine is off
    int actualBufferSize = 0;               // equal to bufferSize
    uint32_t pluginChainHash = 0;           // 0 when nothing is loaded
    juce::String extraLine;                 // the "[RT-PLUGIN-MAP]" line, handed on unchanged
};

// The holder of the server core's chain query function. The server stop may
// empty it on the server button's thread while the debounce timer runs a
// query on the message thread: a running query works on its own copy, so
// emptying the holder never destroys the function under it.
class ChainQuery
{
public:
    using Fn = std::function<ChainSnapshot()>;

    ChainQuery() = default;
    ChainQuery (const ChainQuery&) = delete;
    ChainQuery& operator= (const ChainQuery&) = delete;

    // Any thread.
    ChainQuery& operator= (Fn fn);
    ChainQuery& operator= (std::nullptr_t);
    explicit operator bool() const;

    // Any thread: a copy of the installed function (empty when none).
    Fn get() const;

private:
    mutable std::mutex lock_;
    Fn fn_;
};

// The structured event logger: one instance per process. It turns diagnostic
// events into single tagged lines of key=value pairs and hands each finished
// line to one sink, synchronously on the caller's thread, holding no lock
// while the sink runs. It owns the diagnostics session (session id, event ids, the
// "[PATCH-HEADER]" line) and the debounced chain snapshots.
//
// Every operation is static and works on the one instance, so callers never
// need to hold a reference. Thread contracts are on each group below; no
// operation may be called on the flagged engine clock thread (lines are
// built in allocated strings and the production sink writes a file).
class alignas (64) PatchLogger
{
public:
    using Sink = std::function<void (const juce::String&)>;

    static constexpr int kChainDebounceTickMs = 50;
    static constexpr int kChainQuietMs = 500;
    static constexpr int kChainMinDumpIntervalMs = 950;

    // Any thread; built on first use, destroyed at process exit. Building it
    // writes nothing and starts nothing.
    static PatchLogger& getInstance();

    //==========================================================================
    // Session. initSession, resetForTestingOnly and setClockForTestingOnly:
    // message thread (or the self-check thread).

    // Starts the one diagnostics session of the process: installs the sink,
    // draws a new session id and hands the "[PATCH-HEADER]" line (and a
    // "[PATCH-ENV-DROP]" line when chain lines were lost) to the sink. Blocks
    // while it asks the power-management tool (up to 2 s per probe). Every
    // later call is ignored, its sink dropped, until resetForTestingOnly.
    static void initSession (const juce::String& mode,
                             const juce::String& hostAppVersion,
                             const char* buildDate,
                             const char* buildTime,
                             Sink sink);

    // Any thread. The session id: 8 lower-case hexadecimal digits ("00000000"
    // before the first session).
    static juce::String sessionId();

    // Any thread. The session id, "-" and the next number of the process-wide
    // event counter (never reset).
    static juce::String nextEventId();

    // Any thread. " schemaVersion=1 sessionId=<id> eventId=<id>-<n>": the tail
    // of every event line; each call uses up one event number.
    static juce::String commonObsKeys();

    // Self-checks only: closes the session so that the next initSession runs
    // in full, clears the chain state, the chain query function and the clock
    // override, and installs a sink that discards every line. Keeps the
    // session id, the event counter and the node id.
    static void resetForTestingOnly();

    // Tests only: replaces the raw monotonic clock (nanoseconds) that the
    // logger reads for its lines and its snapshot spacing; null restores it.
    using RawClock = int64_t (*)() noexcept;
    static void setClockForTestingOnly (RawClock rawNanos) noexcept;

    //==========================================================================
    // Event lines. Any thread but the flagged engine clock thread. Each
    // returns at once, using no event number, while no sink is installed;
    // otherwise it hands exactly one line ending in commonObsKeys() to the
    // sink. Text arguments are UTF-8; a null text is written as empty, and
    // null frames of emitPlugInitFail are left out.

    static void emitRssSample (uint64_t rssKb);
    static void emitSocketDrop (uint64_t gapDelta, uint64_t lateDiscardDelta, uint64_t reorderDelta,
                                int connectedClients, uint64_t windowMs);
    static void emitClientJitter (int clientIdx, const char* addr, double p50Ms, double p95Ms,
                                  unsigned sampleN, uint64_t windowMs);
    static void emitWorkerActivity (const char* event, int numWorkers);
    static void emitPlugInit (const char* type, const char* name, unsigned initMs, int rssDeltaKb);
    // frame2 is accepted for the callers' sake and never written.
    static void emitPlugInitFail (const char* type, const char* name, int errorCode,
                                  const char* frame0, const char* frame1, const char* frame2);
    static void emitPluginScanActivity (const char* event, const char* scope);

    //==========================================================================
    // Chain snapshots.

    // Any thread that changed a strip's plug-in chain: two relaxed atomic
    // operations, no lock, never blocks.
    static void notifyChainChanged() noexcept;

    // Message thread (or a server stop's thread, through the flush): writes
    // one snapshot now ("[PATCH-CHAIN-DROP]" when
    // snapshots were lost, the query's extra line, "[PATCH-ENV]",
    // "[C9-DUMP]"). Without a query function it only counts a lost snapshot;
    // unforced, it writes nothing within 950 ms of the previous snapshot.
    static void emitChainSnapshotImpl (bool force);

    // Message thread, or the thread of a server stop: writes the pending
    // snapshot, if any, and clears the debounce state. Server stop and
    // shut-down call it before they empty chainQueryFn.
    static void flushPendingChainSnapshot();

    // Message thread: starts the 50 ms debounce timer.
    static void startChainDebounce();
    // Any thread: stops it; a tick already running on the message thread
    // still finishes.
    static void stopChainDebounce();

    // Message thread: one 50 ms step of the debounce. The timer calls it; a
    // snapshot follows on the tenth step after the step that saw the last
    // change.
    static void chainDebounceTick();

    // The server core's chain query function, installed by the server start
    // and emptied by the server stop (either thread of the stop path). The
    // query itself runs on the thread that asks for a snapshot.
    ChainQuery chainQueryFn;

private:
    PatchLogger() = default;
    ~PatchLogger();

    PatchLogger (const PatchLogger&) = delete;
    PatchLogger& operator= (const PatchLogger&) = delete;

    struct ChainDebounceTimer final : juce::Timer
    {
        void timerCallback() override { PatchLogger::chainDebounceTick(); }
    };

    using SinkPtr = std::shared_ptr<const Sink>;

    SinkPtr loadSink() const noexcept;
    static bool usable (const SinkPtr& sink) noexcept { return sink != nullptr && *sink; }
    bool hasSink() const noexcept { return usable (loadSink()); }
    void deliver (const juce::String& line) const;
    // Appends commonObsKeys() and delivers: the last step of every event line.
    void emitEventLine (juce::String line) const;

    int64_t rawNanos() const noexcept;
    int64_t rawMillis() const noexcept { return rawNanos() / 1'000'000; }

    juce::String headerLine (const juce::String& mode, const juce::String& hostAppVersion,
                             const char* buildDate, const char* buildTime,
                             const juce::Uuid& session) const;

    // Counters touched by several threads each start a cache line of their
    // own, so that the emitting threads do not share a line with the chain
    // notifications of the loading threads.
    alignas (64) std::atomic<uint32_t> envSeq_ { 0 };
    std::atomic<uint64_t> envDropCount_ { 0 };
    alignas (64) std::atomic<bool> chainPending_ { false };
    alignas (64) std::atomic<uint32_t> chainChangeCounter_ { 0 };
    alignas (64) std::atomic<uint64_t> droppedNoQuery_ { 0 };
    std::atomic<uint32_t> sessionSeq_ { 0 };
    std::atomic<int64_t> lastDumpMs_ { 0 };
    std::atomic<int64_t> firstDumpMs_ { 0 };
    std::atomic<int64_t> sessionStartMs_ { 0 };

    // Debounce bookkeeping of the timer and the flushes. Relaxed throughout:
    // they are plain values whose writers are the timer and the stop path,
    // atomic only because the stop path may run off the message thread.
    std::atomic<int32_t> chainQuietRemainingMs_ { 0 };
    std::atomic<uint32_t> chainLastSeenCounter_ { 0 };

    ChainDebounceTimer chainDebounceTimer_;

    // The first four bytes of the session UUID, big-endian: the session id.
    alignas (64) std::atomic<uint32_t> sessionIdValue_ { 0 };
    alignas (64) std::atomic<uint64_t> eventCounter_ { 0 };
    // Written by initSession and resetForTestingOnly, read by every emitter.
    // Atomic so that a reader never sees a half-replaced function.
    alignas (64) std::atomic<SinkPtr> sink_;
    std::atomic<bool> sessionInitialised_ { false };
    std::atomic<RawClock> clockOverride_ { nullptr };
};

// The production sink: hands every line unchanged to the server log.
void patchLoggerSink (const juce::String& line);

} // namespace ToviPatch

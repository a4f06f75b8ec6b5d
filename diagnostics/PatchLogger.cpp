/*
 * Implements the process-wide structured logger. initSession installs the sink once, draws the
 * session id and writes the header line; event lines then get the session id and a fresh event
 * number appended before they reach the sink. The sink sits in an atomic shared pointer, so a
 * reader keeps the function it loaded alive even while initSession or the test reset replaces it.
 * Clock reads go through rawNanos, so tests can substitute their own clock.
 */
#include "diagnostics/PatchLogger.h"

#include "diagnostics/PowerStatusProbe.h"
#include "diagnostics/ServerLog.h"
#include "platform/MonotonicClock.h"

#include <chrono>

namespace ToviPatch
{

namespace
{
    juce::String hexOf (uint32_t value)
    {
        // The text has no leading zeros, so 0x1a prints "1a".
        char text[9];
        std::snprintf (text, sizeof (text), "%x", value);
        return text;
    }

    int64_t wallClockNanos() noexcept
    {
        // system_clock is CLOCK_REALTIME.
        return std::chrono::duration_cast<std::chrono::nanoseconds> (
                   std::chrono::system_clock::now().time_since_epoch()).count();
    }
} // namespace

PatchLogger& PatchLogger::getInstance()
{
    // A function-local static, built on the first call; the language makes that first build
    // thread-safe.
    static PatchLogger instance;
    return instance;
}

PatchLogger::~PatchLogger()
{
    // Stops the timer first so that no new tick starts against a logger being destroyed, then
    // drops the query function and the sink.
    chainDebounceTimer_.stopTimer();
    chainQueryFn = nullptr;
    sink_.store (nullptr);
}

PatchLogger::SinkPtr PatchLogger::loadSink() const noexcept
{
    return sink_.load (std::memory_order_acquire);
}

void PatchLogger::deliver (const juce::String& line) const
{
    // The loaded shared pointer keeps the sink alive for this call even if another thread replaces
    // sink_. An empty pointer or an empty function drops the line.
    if (const auto sink = loadSink(); usable (sink))
        (*sink) (line);
}

void PatchLogger::emitEventLine (juce::String line) const
{
    // Adds the session id and a new event number as the tail of the line.
    line << commonObsKeys();
    deliver (line);
}

int64_t PatchLogger::rawNanos() const noexcept
{
    // Relaxed: tests install the override before the calls that read it.
    if (const auto clock = clockOverride_.load (std::memory_order_relaxed))
        return clock();
    return tovi::platform::monotonicRawNanos();
}

void PatchLogger::setClockForTestingOnly (RawClock rawNanosToUse) noexcept
{
    getInstance().clockOverride_.store (rawNanosToUse, std::memory_order_relaxed);
}

//==============================================================================
void PatchLogger::initSession (const juce::String& mode,
                               const juce::String& hostAppVersion,
                               const char* buildDate,
                               const char* buildTime,
                               Sink sink)
{
    auto& self = getInstance();

    // Only the first caller since process start or since the last test reset passes. A later call
    // returns here, and its sink is destroyed with the argument.
    bool expected = false;
    if (! self.sessionInitialised_.compare_exchange_strong (expected, true, std::memory_order_acq_rel))
        return;

    // The session start is read only after winning the flag, on the possibly overridden clock.
    self.sessionStartMs_.store (self.rawMillis());
    self.firstDumpMs_.store (0);
    self.lastDumpMs_.store (0);
    self.sessionSeq_.store (0);

    // Release ordering, so that an emitter which loads the new sink also sees the stores above.
    self.sink_.store (std::make_shared<const Sink> (std::move (sink)), std::memory_order_release);

    // juce::Uuid is a random version-4 UUID drawn from a randomly seeded
    // juce::Random, one byte per draw.
    const juce::Uuid session;
    const auto* bytes = session.getRawData();
    // Packs the first four UUID bytes big-endian: bytes 0x12 0x34 0x56 0x78 give the session id
    // "12345678".
    self.sessionIdValue_.store ((uint32_t) bytes[0] << 24 | (uint32_t) bytes[1] << 16
                                | (uint32_t) bytes[2] << 8 | (uint32_t) bytes[3]);

    // The header is delivered without commonObsKeys, so it uses no event number.
    self.deliver (self.headerLine (mode, hostAppVersion, buildDate, buildTime, session));

    // Reads and zeroes the count in one step, so no loss is reported twice; nothing is written
    // when no chain lines were lost.
    const auto lost = self.envDropCount_.exchange (0);
    if (lost != 0)
        self.deliver ("[PATCH-ENV-DROP] schemaVersion=1 count=" + juce::String ((juce::uint64) lost)
                      + " reason=sink_not_ready_before_initSession");
}

juce::String PatchLogger::headerLine (const juce::String& mode, const juce::String& hostAppVersion,
                                      const char* buildDate, const char* buildTime,
                                      const juce::Uuid& session) const
{
    const auto wallNs = wallClockNanos();
    const auto monoNs = rawNanos();
    const auto buildTag = buildTagFrom (buildDate, buildTime);
    // This probe is the step that can keep initSession blocked.
    const auto power = queryPowerInfo (kPmsetTool);

    juce::String line ("[PATCH-HEADER] schemaVersion=1");
    line << " session=" << session.toString()
         << " buildSha=0x" << kBuildShaHex
         << " gitSha=" << kGitSha
         << " runtimeConfigHash=0x" << hexOf (computeRuntimeConfigHash())
         << " wallEpochNs=" << (juce::int64) wallNs
         << " monoEpochNs=" << (juce::int64) monoNs
         << " mode=" << mode
         << " hostAppVersion=" << hostAppVersion
         << " buildTag=" << buildTag
         << " powerMode=" << power.powerMode
         << " lowPowerMode=" << power.lowPowerMode
         << " pmsetStatus=" << power.pmsetStatus
         << " flags={memOrder=ON,renderStop=ON,reorder=ON,ecoreLog=ON}"
         << " canary=ON";
    return line;
}

juce::String PatchLogger::sessionId()
{
    char text[9];
    // %08x pads to eight digits, so a value of 0x1a prints "0000001a".
    std::snprintf (text, sizeof (text), "%08x", getInstance().sessionIdValue_.load (std::memory_order_acquire));
    return text;
}

juce::String PatchLogger::nextEventId()
{
    // Relaxed: the counter only has to hand out distinct numbers.
    const auto n = getInstance().eventCounter_.fetch_add (1, std::memory_order_relaxed);
    // n counts from 0 and the counter is never reset, so ids stay distinct across test resets;
    // example "0000001a-0".
    return sessionId() + "-" + juce::String ((juce::uint64) n);
}

juce::String PatchLogger::commonObsKeys()
{
    return " schemaVersion=1 sessionId=" + sessionId() + " eventId=" + nextEventId();
}

void PatchLogger::resetForTestingOnly()
{
    auto& self = getInstance();

    // Only chain and timing state is cleared; envSeq_, envDropCount_, the session id and the event
    // counter keep their values.
    self.sessionSeq_.store (0);
    self.lastDumpMs_.store (0);
    self.firstDumpMs_.store (0);
    self.chainChangeCounter_.store (0);
    self.droppedNoQuery_.store (0);
    self.sessionStartMs_.store (0);
    self.chainQuietRemainingMs_.store (0);
    self.chainLastSeenCounter_.store (0);
    self.chainPending_.store (false);
    self.chainQueryFn = nullptr;
    self.clockOverride_.store (nullptr);

    // Lines made before the next session are built and discarded.
    self.sink_.store (std::make_shared<const Sink> ([] (const juce::String&) {}), std::memory_order_release);

    // Cleared last with release ordering, so an initSession that then wins the flag installs its
    // sink after the discarding one.
    self.sessionInitialised_.store (false, std::memory_order_release);
}

void patchLoggerSink (const juce::String& line)
{
    // Forwards each line unchanged to the server log.
    toviServerLog (line);
}

} // namespace ToviPatch

/*
 * Checks SatTransitionLog::emit, which builds one "[SAT-TRANSITION]" line from an epoch, a client
 * id, two state names and a reason and passes it to a sink. It also checks the helpers that emit
 * relies on: tovi::toString for reasons and tovi::sanitize for escaping. The line ends with the
 * high-resolution millisecond counter and a build hash, so split cuts the line at monoMs and the
 * rest is compared exactly. Cases cover missing or empty values, out-of-range reasons, escaping,
 * non-ASCII text, the 512-byte bound, an empty sink, the real-time thread flag and the epoch
 * counter, which callers advance themselves.
 */
#include "diagnostics/SatTransitionLog.h"
#include "diagnostics/ServerLog.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <thread>

using tovi::SatTransitionLog;
using tovi::SatTransitionReason;

namespace
{

// Collects every line handed to the sink.
struct Capture
{
    juce::StringArray lines;
    SatTransitionLog::Sink sink() { return [this] (const juce::String& line) { lines.add (line); }; }
};

juce::String emitOne (uint64_t epoch, const juce::String& client, const char* from, const char* to, SatTransitionReason reason)
{
    Capture capture;
    SatTransitionLog::emit (epoch, client, from, to, reason, capture.sink());
    // Each call is expected to give exactly one line.
    EXPECT_EQ (capture.lines.size(), 1);
    return capture.lines[0];
}

// Splits "prefix monoMs=<n> buildHash=0xcafebabe" at the time stamp, which
// is the one field a test cannot know in advance.
struct SplitLine
{
    std::string beforeMonoMs;
    long long monoMs = -1;
};

SplitLine split (const juce::String& line)
{
    SplitLine result;
    std::smatch match;
    const std::string text = line.toStdString();
    // On a line that does not match, beforeMonoMs stays empty and monoMs stays -1, so the checks
    // that follow fail.
    if (std::regex_match (text, match, std::regex (R"((.*) monoMs=([0-9]+) buildHash=0xcafebabe)")))
    {
        result.beforeMonoMs = match[1].str();
        result.monoMs = std::stoll (match[2].str());
    }
    return result;
}

} // namespace

TEST (SatTransitionLog, WritesTheFieldsInTheirFrozenOrder)
{
    struct Case
    {
        uint64_t epoch;
        juce::String client;
        const char* from;
        const char* to;
        SatTransitionReason reason;
        const char* expected;
    };
    // The expected lines fix the rules: an empty client prints "-", a null state prints "?", an
    // empty state prints nothing after "=", an unknown reason prints "?", and the epoch prints in
    // full as an unsigned 64-bit decimal; tab, newline, carriage return, quote and backslash are
    // escaped, while non-ASCII text is copied.
    const Case cases[] = {
        { 42, "01234567-89ab-cdef-0123-456789abcdef", "Connecting", "Active", SatTransitionReason::HandshakeOk,
          "[SAT-TRANSITION] schema=1 epoch=42 client=01234567-89ab-cdef-0123-456789abcdef from=Connecting to=Active reason=HandshakeOk" },
        { 1, "", "A", "B", SatTransitionReason::InitialConnect,
          "[SAT-TRANSITION] schema=1 epoch=1 client=- from=A to=B reason=InitialConnect" },
        { 7, "c", nullptr, nullptr, SatTransitionReason::TeardownTimeout,
          "[SAT-TRANSITION] schema=1 epoch=7 client=c from=? to=? reason=TeardownTimeout" },
        { 0, "c", "", "X", static_cast<SatTransitionReason> (14),
          "[SAT-TRANSITION] schema=1 epoch=0 client=c from= to=X reason=?" },
        { 3, "c", "A", "B", static_cast<SatTransitionReason> (255),
          "[SAT-TRANSITION] schema=1 epoch=3 client=c from=A to=B reason=?" },
        { std::numeric_limits<uint64_t>::max(), "c", "A", "B", SatTransitionReason::NackFlood,
          "[SAT-TRANSITION] schema=1 epoch=18446744073709551615 client=c from=A to=B reason=NackFlood" },
        { 5, "a\tb\nc\rd\"e\\f", "Con\nnecting", "Act\"ive", SatTransitionReason::TcpSocketError,
          "[SAT-TRANSITION] schema=1 epoch=5 client=a\\tb\\nc\\rd\\\"e\\\\f from=Con\\nnecting to=Act\\\"ive reason=TcpSocketError" },
        { 6, juce::String::fromUTF8 ("클라이언트-хай-🎛"), "A", "B", SatTransitionReason::ReconnectSuccess,
          "[SAT-TRANSITION] schema=1 epoch=6 client=클라이언트-хай-🎛 from=A to=B reason=ReconnectSuccess" },
    };

    // Each line must also carry a non-negative time and no raw tab, newline or carriage return,
    // since those are escaped.
    for (const auto& c : cases)
    {
        const auto line = emitOne (c.epoch, c.client, c.from, c.to, c.reason);
        EXPECT_EQ (split (line).beforeMonoMs, std::string (c.expected)) << line;
        EXPECT_GE (split (line).monoMs, 0) << line;
        EXPECT_FALSE (line.containsAnyOf ("\r\n\t"));
    }
}

TEST (SatTransitionLog, StateNamesAreTakenOneBytePerCharacter)
{
    // The bytes here are not valid UTF-8; each byte becomes the character with that code, 0xE9,
    // instead of being decoded as UTF-8.
    const auto line = emitOne (1, "c", "\xE9t\xE9", "B", SatTransitionReason::HandshakeOk);
    EXPECT_EQ (split (line).beforeMonoMs,
               juce::String ("[SAT-TRANSITION] schema=1 epoch=1 client=c from=") + juce::String::charToString (0xE9) + "t"
                   + juce::String::charToString (0xE9) + " to=B reason=HandshakeOk");
}

TEST (SatTransitionLog, MonoMsIsTheHighResolutionCounterAndNeverDecreases)
{
    long long previous = -1;
    for (int i = 0; i < 50; ++i)
    {
        // The counter is read before and after the emit, so monoMs must lie between the two
        // whole-millisecond readings and never fall below the previous value.
        const auto before = static_cast<long long> (juce::Time::getMillisecondCounterHiRes());
        const auto monoMs = split (emitOne (1, "c", "A", "B", SatTransitionReason::HandshakeOk)).monoMs;
        const auto after = static_cast<long long> (juce::Time::getMillisecondCounterHiRes());
        EXPECT_GE (monoMs, before);
        EXPECT_LE (monoMs, after);
        EXPECT_GE (monoMs, previous);
        previous = monoMs;
    }
}

TEST (SatTransitionLog, TheLongestLineStaysWithin512Bytes)
{
    // Large values in every field: the largest epoch, a 36-character client id and a 22-character
    // name used for both states and the reason; the line must not be empty and must fit in 512
    // UTF-8 bytes.
    const auto line = emitOne (std::numeric_limits<uint64_t>::max(), "ffffffff-ffff-ffff-ffff-ffffffffffff",
                               "LocalFallbackRecovered", "LocalFallbackRecovered", SatTransitionReason::LocalFallbackRecovered);
    EXPECT_GT (line.getNumBytesAsUTF8(), 0u);
    EXPECT_LE (line.getNumBytesAsUTF8(), 512u);
}

TEST (SatTransitionLog, AnEmptySinkDoesNothing)
{
    // A braced empty value and a default-constructed Sink must both be accepted; the test passes
    // if neither call crashes.
    SatTransitionLog::emit (99, {}, "X", "Y", SatTransitionReason::NackFlood, {});
    SatTransitionLog::emit (99, {}, "X", "Y", SatTransitionReason::NackFlood, SatTransitionLog::Sink());
}

TEST (SatTransitionLog, RefusesOnTheFlaggedRealTimeThreadOnly)
{
    Capture capture;
    // Only the emit inside the RTAudioScope block is refused; once the scope ends, the same thread
    // may emit again.
    std::thread engineClock ([&] {
        {
            tovi::RTAudioScope scope;
            SatTransitionLog::emit (1, "c", "A", "B", SatTransitionReason::HandshakeOk, capture.sink());
        }
        SatTransitionLog::emit (2, "c", "A", "B", SatTransitionReason::HandshakeOk, capture.sink());
    });
    engineClock.join();

    // A flagged call neither calls the sink nor blocks the next call.
    ASSERT_EQ (capture.lines.size(), 1);
    // epoch=2 shows that the surviving line is the one written after the scope closed.
    EXPECT_TRUE (capture.lines[0].startsWith ("[SAT-TRANSITION] schema=1 epoch=2 "));

    // The flag is per thread: this one was never flagged.
    SatTransitionLog::emit (3, "c", "A", "B", SatTransitionReason::HandshakeOk, capture.sink());
    EXPECT_EQ (capture.lines.size(), 2);
}

TEST (SatTransitionLog, ReasonNamesAreDistinctAndOutOfRangeIsQuestionMark)
{
    // The names are indexed by enum value 0 to 13, so they must be listed in enum order.
    const char* names[] = { "InitialConnect", "HandshakeOk", "HeartbeatTimeout", "TcpSocketError",
                            "CapabilityMismatch", "WireHeaderMismatch", "SnapshotTooLarge",
                            "UserInitiatedDisconnect", "ReconnectBackoff", "ReconnectSuccess",
                            "LocalFallbackEntered", "LocalFallbackRecovered", "NackFlood", "TeardownTimeout" };

    for (int value = 0; value < 14; ++value)
        EXPECT_STREQ (tovi::toString (static_cast<SatTransitionReason> (value)), names[value]);

    // Any value from 14 up, including 255, maps to "?".
    for (const int value : { 14, 15, 100, 255 })
        EXPECT_STREQ (tovi::toString (static_cast<SatTransitionReason> (value)), "?");
}

TEST (SatTransitionLog, EpochsFromTheCounterIncreaseByOne)
{
    // The counter is shared by the whole process, so the test checks only the differences between
    // three increments; adding 1 to the value fetch_add returns gives the new value.
    auto& counter = SatTransitionLog::epochCounter();
    const auto e1 = counter.fetch_add (1) + 1;
    const auto e2 = counter.fetch_add (1) + 1;
    const auto e3 = counter.fetch_add (1) + 1;
    EXPECT_GE (e1, 1u);
    EXPECT_EQ (e2 - e1, 1u);
    EXPECT_EQ (e3 - e2, 1u);

    // emit never touches it.
    const auto before = counter.load();
    emitOne (1000, "c", "A", "B", SatTransitionReason::HandshakeOk);
    EXPECT_EQ (counter.load(), before);
}

TEST (Sanitize, EscapesTheFiveCharactersAndCopiesEverythingElse)
{
    // Only backslash, quote, tab, newline and carriage return are escaped; a literal backslash
    // followed by n becomes two backslashes and n, so it cannot be confused with an escaped
    // newline.
    struct Case { juce::String input; juce::String expected; };
    const Case cases[] = {
        { "plain", "plain" },
        { "", "" },
        { "a\\b", "a\\\\b" },
        { "a\"b", "a\\\"b" },
        { "a\tb", "a\\tb" },
        { "a\nb", "a\\nb" },
        { "a\rb", "a\\rb" },
        { "\\\\\\\\", "\\\\\\\\\\\\\\\\" },
        { "\\n", "\\\\n" },
        // Other control characters stay as they are.
        { juce::String::charToString (1) + juce::String::charToString (0x1b) + juce::String::charToString (0x7f),
          juce::String::charToString (1) + juce::String::charToString (0x1b) + juce::String::charToString (0x7f) },
        { juce::String::fromUTF8 ("unicode-안녕-хай-🎛"), juce::String::fromUTF8 ("unicode-안녕-хай-🎛") },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tovi::sanitize (c.input), c.expected) << c.input;

    // The emoji lies beyond the basic multilingual plane: still four UTF-8 bytes.
    EXPECT_EQ (tovi::sanitize (juce::String::fromUTF8 ("🎛")).toStdString(), "\xF0\x9F\x8E\x9B");
}

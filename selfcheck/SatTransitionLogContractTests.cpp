// Self-check of the satellite transition log: one "[SAT-TRANSITION]" line
// per call with a frozen field set and order, typed values, a bounded size,
// the epoch counter, the guard that keeps it off the real-time thread, and
// field escaping that the check's own unescape undoes.

#include "diagnostics/SatTransitionLog.h"
#include "diagnostics/ServerLog.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace
{

using juce::String;
using tovi::SatTransitionLog;
using tovi::SatTransitionReason;

// Client ids in the 36 character UUID form. The all-f one is used with the largest epoch in the
// line size check.
constexpr const char* kUuid1 = "01234567-89ab-cdef-0123-456789abcdef";
constexpr const char* kUuidF = "ffffffff-ffff-ffff-ffff-ffffffffffff";

// A transition line is meant to fit one syslog-sized record.
constexpr int kMaxLineBytes = 512;

// Lists 14 reasons. reasonNamesUnique expects exactly 14 distinct names, so a reason added to the
// enum must be added here and that count raised.
constexpr SatTransitionReason ALL_REASONS[] = {
    SatTransitionReason::InitialConnect,       SatTransitionReason::HandshakeOk,
    SatTransitionReason::HeartbeatTimeout,     SatTransitionReason::TcpSocketError,
    SatTransitionReason::CapabilityMismatch,   SatTransitionReason::WireHeaderMismatch,
    SatTransitionReason::SnapshotTooLarge,     SatTransitionReason::UserInitiatedDisconnect,
    SatTransitionReason::ReconnectBackoff,     SatTransitionReason::ReconnectSuccess,
    SatTransitionReason::LocalFallbackEntered, SatTransitionReason::LocalFallbackRecovered,
    SatTransitionReason::NackFlood,            SatTransitionReason::TeardownTimeout,
};

// Keeps the last line handed to its sinks and counts the calls.
struct CapturingLogger
{
    String lastLine;
    int count = 0;

    // The returned sink captures this, so the logger must outlive every call made through it; each
    // case keeps its logger local for that reason.
    SatTransitionLog::Sink fn()
    {
        return [this] (const String& line)
        {
            lastLine = line;
            ++count;
        };
    }
};

// The inverse of tovi::sanitize: a backslash followed by one of \ n r t "
// stands for that character; any other backslash is kept as it is.
String unescape (const String& text)
{
    String result;
    const int length = text.length();

    // The index advances by 2 after an escape pair and by 1 otherwise. A backslash in the last
    // position has no following character and is copied as is.
    for (int i = 0; i < length;)
    {
        const auto c = text[i];

        if (c == '\\' && i + 1 < length)
        {
            const auto next = text[i + 1];
            // Zero marks "not one of the five escapes", so for example a backslash followed by x
            // is kept as both characters. None of the five escapes decodes to zero.
            juce::juce_wchar decoded = 0;

            switch (next)
            {
                case '\\': decoded = '\\'; break;
                case 'n':  decoded = '\n'; break;
                case 'r':  decoded = '\r'; break;
                case 't':  decoded = '\t'; break;
                case '"':  decoded = '"';  break;
                default:   break;
            }

            if (decoded != 0)
            {
                result += decoded;
                i += 2;
                continue;
            }
        }

        result += c;
        ++i;
    }

    return result;
}

// The text after the first occurrence of key, up to the next space.
String valueOf (const String& line, const String& key)
{
    // When the key is missing, fromFirstOccurrenceOf yields an empty string, so a numeric parse
    // gives 0. The first match is taken, so a key text inside an earlier field would be read from
    // there.
    return line.fromFirstOccurrenceOf (key, false, false).upToFirstOccurrenceOf (" ", false, false);
}

class SatTransitionLogContractTests final : public juce::UnitTest
{
public:
    SatTransitionLogContractTests() : juce::UnitTest ("SatTransitionLog contract", "Tovi") {}

    void runTest() override
    {
        requiredFieldsPresent();
        fieldOrderFrozen();
        schemaVersionFirst();
        fieldTypesParse();
        epochCounterMonotonic();
        millisecondCounterNonDecreasing();
        emptySinkDoesNotCrash();
        reasonNamesUnique();
        realtimeGuardBlocksEmit();
        lineSizeBounded();
        controlCharactersEscaped();
        sanitizeRoundTrips();
        realtimeScopeCoversItsExtent();
    }

private:
    static String emitCaptured (uint64_t epoch, const String& client, const char* from, const char* to,
                                SatTransitionReason reason, CapturingLogger& logger)
    {
        // Returns whatever lastLine holds afterwards. For a new logger whose sink was never
        // called, that is the empty string.
        SatTransitionLog::emit (epoch, client, from, to, reason, logger.fn());
        return logger.lastLine;
    }

    void requiredFieldsPresent()
    {
        beginTest ("1: schema v1 required fields present");
        CapturingLogger logger;
        const auto line = emitCaptured (42, kUuid1, "Connecting", "Active", SatTransitionReason::HandshakeOk, logger);

        expectEquals (logger.count, 1);
        // The tag and every field key of schema version 1 must appear in the single emitted line.
        for (const char* field : { "[SAT-TRANSITION]", "schema=", "epoch=", "client=", "from=", "to=", "reason=", "monoMs=", "buildHash=0x" })
            expect (line.contains (field));
    }

    void fieldOrderFrozen()
    {
        beginTest ("2: field order frozen");
        CapturingLogger logger;
        const auto line = emitCaptured (1, "-dummy-", "A", "B", SatTransitionReason::InitialConnect, logger);

        // A missing key gives -1. With schema checked as non-negative, the strict chain below
        // forces every later index to be larger, so any missing field fails a comparison.
        const int schema = line.indexOf ("schema=");
        const int epoch = line.indexOf ("epoch=");
        const int client = line.indexOf ("client=");
        const int from = line.indexOf ("from=");
        const int to = line.indexOf ("to=");
        const int reason = line.indexOf ("reason=");
        const int monoMs = line.indexOf ("monoMs=");
        const int buildHash = line.indexOf ("buildHash=");

        expect (schema >= 0 && schema < epoch);
        expect (epoch < client);
        expect (client < from);
        expect (from < to);
        expect (to < reason);
        expect (reason < monoMs);
        expect (monoMs < buildHash);
    }

    void schemaVersionFirst()
    {
        beginTest ("12: schema version emitted as first field");
        CapturingLogger logger;
        const auto line = emitCaptured (99, "-", "X", "Y", SatTransitionReason::InitialConnect, logger);

        expect (line.startsWith ("[SAT-TRANSITION] schema="));
        // The value is read up to the next space, so "schema=1 epoch=..." yields 1.
        expectEquals (valueOf (line, "schema=").getIntValue(), 1);
    }

    void fieldTypesParse()
    {
        beginTest ("3: field types parse");
        CapturingLogger logger;
        const auto line = emitCaptured (7, kUuid1, "Disconnect", "Connecting", SatTransitionReason::ReconnectBackoff, logger);

        // The epoch passed in must come back as the same 64-bit number.
        expectEquals (valueOf (line, "epoch=").getLargeIntValue(), (juce::int64) 7);
        expectEquals (valueOf (line, "client="), String (kUuid1));
        expectEquals (valueOf (line, "reason="), String ("ReconnectBackoff"));
        expect (valueOf (line, "monoMs=").getLargeIntValue() >= 0);

        expect (line.contains ("buildHash=0x"));
        // Everything after "0x" to the end of the line must be a hex digit. This holds only while
        // buildHash is the last field and the line has no trailing space or newline.
        const auto hash = line.fromFirstOccurrenceOf ("buildHash=0x", false, false);
        expect (hash.isNotEmpty());
        for (const auto c : hash)
            expect ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    }

    void epochCounterMonotonic()
    {
        beginTest ("4: epoch counter monotonic unique");
        // epochCounter returns a reference to one shared counter. Three pre-increments must give
        // three values that each differ by exactly 1.
        auto& counter = SatTransitionLog::epochCounter();
        const uint64_t e1 = ++counter;
        const uint64_t e2 = ++counter;
        const uint64_t e3 = ++counter;

        expect (e2 > e1);
        expect (e3 > e2);
        expect (e2 - e1 == 1);
        expect (e3 - e2 == 1);
    }

    void millisecondCounterNonDecreasing()
    {
        beginTest ("5: monotonicMs non-decreasing");
        const auto t0 = (juce::int64) juce::Time::getMillisecondCounterHiRes();
        volatile int busy = 0;
        // volatile keeps the busy loop from being removed, so some time passes between the two
        // clock readings.
        while (busy < 1000)
            busy = busy + 1;
        const auto t1 = (juce::int64) juce::Time::getMillisecondCounterHiRes();
        expect (t1 >= t0);
    }

    void emptySinkDoesNotCrash()
    {
        beginTest ("6: null logger no-crash");
        // An empty Sink is passed. The case passes if emit returns, and expect(true) records one
        // expectation so the case is not empty.
        SatTransitionLog::emit (99, {}, "X", "Y", SatTransitionReason::NackFlood, SatTransitionLog::Sink {});
        expect (true);
    }

    void reasonNamesUnique()
    {
        beginTest ("7: reason toString unique non-sentinel");
        juce::StringArray names;
        for (const auto reason : ALL_REASONS)
        {
            // Each reason's name must be non-empty, must not be "?", and must not repeat an
            // earlier name.
            const String reasonName (tovi::toString (reason));
            expect (reasonName.isNotEmpty());
            expect (reasonName != "?");
            expect (! names.contains (reasonName));
            names.add (reasonName);
        }
        expectEquals (names.size(), 14);
        expectEquals (names.size(), 14);
    }

    void realtimeGuardBlocksEmit()
    {
        beginTest ("8: RT thread guard blocks emit (mechanism only)");
        CapturingLogger logger;

        // The flag is set by hand here. emit must make no sink call while it is true.
        tovi::t_isRTAudioThread = false;
        SatTransitionLog::emit (1, "c", "A", "B", SatTransitionReason::HandshakeOk, logger.fn());
        expectEquals (logger.count, 1);

        const int before = logger.count;
        tovi::t_isRTAudioThread = true;
        SatTransitionLog::emit (2, "c", "A", "B", SatTransitionReason::HandshakeOk, logger.fn());
        // The flag is cleared right after the blocked call, so this case's third emit and the
        // later cases run with emits allowed.
        tovi::t_isRTAudioThread = false;
        expectEquals (logger.count, before);

        tovi::t_isRTAudioThread = false;
        SatTransitionLog::emit (3, "c", "A", "B", SatTransitionReason::HandshakeOk, logger.fn());
        // The first and third calls reached the sink, so the count is 2.
        expect (logger.count >= 2);
    }

    void lineSizeBounded()
    {
        beginTest ("9: line size bounded 512 bytes");
        CapturingLogger logger;
        // The largest case: a 20 digit epoch, the longest reason name as both from and to, and the
        // all-f client id. The size is measured in UTF-8 bytes.
        const auto line = emitCaptured (UINT64_MAX, kUuidF, "LocalFallbackRecovered", "LocalFallbackRecovered",
                                        SatTransitionReason::LocalFallbackRecovered, logger);
        const auto bytes = (int) line.getNumBytesAsUTF8();

        expect (bytes != 0);
        expect (bytes <= kMaxLineBytes);
        logMessage ("  emitted line size = " + String (bytes) + " B");
    }

    void controlCharactersEscaped()
    {
        beginTest ("10: control char sanitize invertible");
        // The input holds each of the five characters that unescape decodes: newline, tab, quote,
        // backslash and carriage return.
        const String s ("a\nb\tc\"d\\e\rf");
        const auto t = tovi::sanitize (s);

        expect (! t.containsChar ('\n'));
        expect (! t.containsChar ('\r'));
        expect (! t.containsChar ('\t'));
        expect (unescape (t) == s);

        CapturingLogger logger;
        // The same control characters go in as the client field, and none may reach the emitted
        // line raw.
        const auto line = emitCaptured (1, s, "A", "B", SatTransitionReason::HandshakeOk, logger);
        expect (! line.containsChar ('\n'));
        expect (! line.containsChar ('\r'));
        expect (! line.containsChar ('\t'));
    }

    void sanitizeRoundTrips()
    {
        beginTest ("11: sanitize round-trip invariant");
        // Includes the empty string, a run of backslashes, a CRLF pair and non-ASCII text, so the
        // round trip is checked on edge inputs too.
        const String texts[] = {
            "plain",
            "with\\backslash",
            "with\"quote",
            "with\nnewline",
            "with\r\ncrlf",
            "with\ttab",
            "mix\\\"\n\r\t",
            "",
            "\\\\\\\\",
            String::fromUTF8 ("unicode-안녕-хай-🎛"),
        };

        for (const auto& x : texts)
        {
            expect (unescape (tovi::sanitize (x)) == x);
            // Two sanitize layers must come off with two unescape layers. This requires the second
            // sanitize to escape the backslashes that the first one added.
            expect (unescape (unescape (tovi::sanitize (tovi::sanitize (x)))) == x);
        }
    }

    void realtimeScopeCoversItsExtent()
    {
        beginTest ("13: RTAudioScope RAII covers entry/exit");
        // Sets a known start, since the flag is global state that earlier cases also write.
        tovi::t_isRTAudioThread = false;
        expect (! tovi::t_isRTAudioThread);
        {
            // The scope must set the flag on construction and clear it again when it is destroyed
            // at the closing brace.
            const tovi::RTAudioScope scope;
            expect (tovi::t_isRTAudioThread);
        }
        expect (! tovi::t_isRTAudioThread);
    }
};

// The static instance registers the case set with JUCE's test list.
SatTransitionLogContractTests satTransitionLogContractTests;

} // namespace

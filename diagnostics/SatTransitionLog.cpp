/*
 * Turns one change of a satellite connection's state into a single escaped log line and hands it
 * to the caller's sink. toString maps the reason through a name table indexed by the enum value.
 * stateText widens each byte of a state name to one character before sanitize escapes it. emit
 * assembles the fields and does nothing on the engine clock thread, and epochCounter holds the
 * process-wide counter that callers draw epochs from.
 */
#include "diagnostics/SatTransitionLog.h"

#include "diagnostics/ServerLog.h"

namespace tovi
{

namespace
{

// Each name's position must equal its enum value, since toString indexes this table by that value.
constexpr const char* kReasonNames[] = {
    "InitialConnect",
    "HandshakeOk",
    "HeartbeatTimeout",
    "TcpSocketError",
    "CapabilityMismatch",
    "WireHeaderMismatch",
    "SnapshotTooLarge",
    "UserInitiatedDisconnect",
    "ReconnectBackoff",
    "ReconnectSuccess",
    "LocalFallbackEntered",
    "LocalFallbackRecovered",
    "NackFlood",
    "TeardownTimeout",
};

constexpr const char* kBuildHash = "cafebabe";

// State names are meant to be ASCII; any other byte still becomes one
// character of its own rather than an invalid UTF-8 sequence.
juce::String stateText (const char* state)
{
    if (state == nullptr)
        return "?";

    juce::String text;
    // Each byte becomes the code point of the same number, so byte 0xE9 turns into the character
    // U+00E9 rather than part of a UTF-8 sequence.
    for (auto* byte = reinterpret_cast<const unsigned char*> (state); *byte != 0; ++byte)
        text += static_cast<juce::juce_wchar> (*byte);

    return sanitize (text);
}

} // namespace

const char* toString (SatTransitionReason reason) noexcept
{
    const auto index = static_cast<size_t> (reason);
    // Any value past the table's end, 14 or more, falls back to "?" instead of reading out of
    // bounds.
    return index < std::size (kReasonNames) ? kReasonNames[index] : "?";
}

juce::String sanitize (const juce::String& text)
{
    juce::String escaped;
    // Eight spare bytes leave room for a few escapes before the string has to grow.
    escaped.preallocateBytes (text.getNumBytesAsUTF8() + 8);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        switch (c)
        {
            case '\\': escaped << "\\\\"; break;
            case '"':  escaped << "\\\""; break;
            case '\t': escaped << "\\t";  break;
            case '\n': escaped << "\\n";  break;
            case '\r': escaped << "\\r";  break;
            default:   escaped += c;      break;
        }
    }

    return escaped;
}

void SatTransitionLog::emit (uint64_t epoch, const juce::String& client, const char* from, const char* to,
                             SatTransitionReason reason, const Sink& sink)
{
    // The check runs before any string is built, so the engine clock thread never allocates here.
    if (t_isRTAudioThread || ! sink)
        return;

    // The high-resolution counter is a double; the cast drops the fraction of a millisecond.
    const auto monoMs = static_cast<juce::int64> (juce::Time::getMillisecondCounterHiRes());

    juce::String line;
    line << "[SAT-TRANSITION] schema=1"
         << " epoch=" << juce::String (static_cast<juce::uint64> (epoch))
         << " client=" << (client.isEmpty() ? juce::String ("-") : sanitize (client))
         << " from=" << stateText (from)
         << " to=" << stateText (to)
         << " reason=" << toString (reason)
         << " monoMs=" << juce::String (monoMs)
         << " buildHash=0x" << kBuildHash;

    sink (line);
}

std::atomic<uint64_t>& SatTransitionLog::epochCounter() noexcept
{
    // As a function-local static, the counter is created once per process on the first call, with
    // the initialisation thread-safe.
    static std::atomic<uint64_t> counter { 0 };
    return counter;
}

} // namespace tovi

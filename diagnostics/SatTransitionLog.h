#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace tovi
{

// Why a satellite client's connection changed state. The values are part of
// the logged contract: never renumber them.
enum class SatTransitionReason : uint8_t
{
    InitialConnect = 0,
    HandshakeOk = 1,
    HeartbeatTimeout = 2,
    TcpSocketError = 3,
    CapabilityMismatch = 4,
    WireHeaderMismatch = 5,
    SnapshotTooLarge = 6,
    UserInitiatedDisconnect = 7,
    ReconnectBackoff = 8,
    ReconnectSuccess = 9,
    LocalFallbackEntered = 10,
    LocalFallbackRecovered = 11,
    NackFlood = 12,
    TeardownTimeout = 13
};

// The reason's name as spelled above; "?" for a value of 14 or more.
const char* toString (SatTransitionReason reason) noexcept;

// Escapes backslash, double quote, tab, line feed and carriage return with a
// backslash ("\\", "\"", "\t", "\n", "\r") so a field can never break its
// line and the text can be read back unambiguously. Every other code point
// is copied unchanged. Any thread.
juce::String sanitize (const juce::String& text);

// The "[SAT-TRANSITION]" line of one change of a satellite connection's
// state. Stateless; any thread, except that it does nothing on the flagged
// engine clock thread (t_isRTAudioThread).
class SatTransitionLog
{
public:
    using Sink = std::function<void (const juce::String&)>;

    // Builds "[SAT-TRANSITION] schema=1 epoch=<epoch> client=<client>
    // from=<from> to=<to> reason=<name> monoMs=<ms> buildHash=0xcafebabe"
    // (one line, no line end) and hands it to the sink on the calling
    // thread. An empty client is written as "-", an absent from or to as
    // "?"; from and to are taken one byte per character. monoMs is the
    // framework's high-resolution millisecond counter. Does nothing with an
    // empty sink. Never touches epochCounter().
    static void emit (uint64_t epoch, const juce::String& client, const char* from, const char* to,
                      SatTransitionReason reason, const Sink& sink);

    // The process-wide transition counter, 0 at start. Callers take the next
    // epoch as ++epochCounter() (fetch_add + 1), so epochs start at 1.
    static std::atomic<uint64_t>& epochCounter() noexcept;

    SatTransitionLog() = delete;
};

} // namespace tovi

#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>

namespace tovi
{

// The four process-wide switches of the satellite control path over TCP.
// They are read once, while the server object is built, from
// ~/.config/Tovi/runtime_flags.json and then from environment variables of
// the same names, reconciled (the three dependent switches need TCP control)
// and reported in the server log. Nothing else acts on them yet; they exist
// so that a deployment's settings show up in every log.
//
// Threads: load on the message thread before the server starts any thread;
// the switches may be read from any thread.
class RuntimeFlags
{
public:
    RuntimeFlags() = delete;

    static constexpr const char* kTcpControlKey = "TOVI_SAT_TCP_CONTROL";
    static constexpr const char* kTcpReconnectKey = "TOVI_SAT_TCP_RECONNECT";
    static constexpr const char* kChainVersionKey = "TOVI_SAT_CHAIN_VERSION";
    static constexpr const char* kLocalFallbackKey = "TOVI_SAT_LOCAL_FALLBACK";

    // The whole load: installs the sink, switches everything off, applies the
    // file, then the environment, reconciles and writes the report line.
    static void load (std::function<void (const juce::String&)> sink);

    // runtime_flags.json in the folder Tovi of the user's application-data folder.
    static juce::File flagsFile();

    // If the variable is set: value becomes whether its trimmed, lower-cased
    // text is "1", "true", "yes" or "on", and the result is true. Unset: false,
    // value untouched.
    static bool parseBoolEnv (const char* name, bool& value);

    // Applies the flags file, key by key; a key that is missing leaves its
    // switch alone. A file that is not a JSON object is reported and ignored;
    // a missing file (or a folder of that name) is silently ignored.
    static void loadFromJsonFile();

    static bool tcpControl() noexcept { return tcpControl_.load(); }
    static bool tcpReconnect() noexcept { return tcpReconnect_.load(); }
    static bool chainVersion() noexcept { return chainVersion_.load(); }
    static bool localFallback() noexcept { return localFallback_.load(); }

private:
    struct Switch;
    static std::array<Switch, 4> switches();
    static void loadFromEnvironment();
    static void reconcile();
    static void report();
    static void log (const juce::String& line);

    // Default (sequentially consistent) ordering: each switch is independent
    // and written only before any reader thread exists.
    static std::atomic<bool> tcpControl_;
    static std::atomic<bool> tcpReconnect_;
    static std::atomic<bool> chainVersion_;
    static std::atomic<bool> localFallback_;
    static std::function<void (const juce::String&)> logger_;
};

} // namespace tovi

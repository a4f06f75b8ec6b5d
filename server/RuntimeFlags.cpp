/*
 * Holds the four process-wide boolean switches as static atomics. load resets them and then
 * applies the JSON flags file and the environment, in that order, so an environment variable
 * overrides the file. It then turns off the dependent switches when TCP control is off and logs
 * one line with the result. switches() binds each key to its atomic, so the file and environment
 * passes use the same key list.
 */
#include "server/RuntimeFlags.h"

#include <cstdlib>

namespace tovi
{

// Every switch starts off, which is also what it reads as if load never runs.
std::atomic<bool> RuntimeFlags::tcpControl_ { false };
std::atomic<bool> RuntimeFlags::tcpReconnect_ { false };
std::atomic<bool> RuntimeFlags::chainVersion_ { false };
std::atomic<bool> RuntimeFlags::localFallback_ { false };
// Empty until load installs a sink; log drops lines while it is empty.
std::function<void (const juce::String&)> RuntimeFlags::logger_;

struct RuntimeFlags::Switch
{
    const char* key;
    std::atomic<bool>& value;
};

// The switches in the order in which the file and the environment apply them.
std::array<RuntimeFlags::Switch, 4> RuntimeFlags::switches()
{
    // Each entry refers to the static atomic itself, so writing entry.value changes the switch.
    return { { { kTcpControlKey, tcpControl_ },
               { kTcpReconnectKey, tcpReconnect_ },
               { kChainVersionKey, chainVersion_ },
               { kLocalFallbackKey, localFallback_ } } };
}

void RuntimeFlags::load (std::function<void (const juce::String&)> sink)
{
    // The sink is installed first, so warnings from the file and reconcile passes reach it.
    logger_ = std::move (sink);

    // Resetting first means a second load does not keep a value that the file or environment no
    // longer sets.
    for (const auto& entry : switches())
        entry.value = false;

    loadFromJsonFile();
    loadFromEnvironment();
    reconcile();
    report();
}

juce::File RuntimeFlags::flagsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Tovi")
        .getChildFile ("runtime_flags.json");
}

bool RuntimeFlags::parseBoolEnv (const char* name, bool& value)
{
    const char* text = std::getenv (name);
    if (text == nullptr)
        return false;

    const auto word = juce::String::fromUTF8 (text).trim().toLowerCase();
    // Any other text counts as set to false. For example, "2" or "enabled" turns the switch off
    // and still returns true, so it overrides the file.
    value = word == "1" || word == "true" || word == "yes" || word == "on";
    return true;
}

void RuntimeFlags::loadFromJsonFile()
{
    const auto file = flagsFile();
    if (! file.existsAsFile())
        return;

    // An unreadable file reads as empty text, which parses to no value.
    const auto parsed = juce::JSON::parse (file.loadFileAsString());
    auto* object = parsed.getDynamicObject();

    if (object == nullptr)
    {
        log (juce::String::fromUTF8 ("[RuntimeFlags] WARN: flags file is not a JSON object — ignored"));
        return;
    }

    for (const auto& entry : switches())
        if (object->hasProperty (entry.key))
            entry.value = static_cast<bool> (object->getProperty (entry.key));
}

void RuntimeFlags::loadFromEnvironment()
{
    for (const auto& entry : switches())
    {
        bool value = false;
        if (parseBoolEnv (entry.key, value))
            entry.value = value;
    }
}

void RuntimeFlags::reconcile()
{
    // When TCP control is on, every combination of the other three is kept as loaded.
    if (tcpControl_)
        return;

    if (tcpReconnect_)
    {
        log (juce::String::fromUTF8 ("[RuntimeFlags] WARN: RECONNECT requires TCP_CONTROL — forced false"));
        tcpReconnect_ = false;
    }

    if (localFallback_)
    {
        log (juce::String::fromUTF8 ("[RuntimeFlags] WARN: LOCAL_FALLBACK requires TCP_CONTROL — forced false"));
        localFallback_ = false;
    }

    if (chainVersion_)
    {
        log (juce::String::fromUTF8 ("[RuntimeFlags] WARN: CHAIN_VERSION requires TCP_CONTROL (ack path needed) — forced false"));
        chainVersion_ = false;
    }
}

void RuntimeFlags::report()
{
    // Prints each switch as 1 or 0 in the report line.
    const auto digit = [] (const std::atomic<bool>& value) { return value ? "1" : "0"; };

    log (juce::String ("[RuntimeFlags] applied: ")
         + "SAT_TCP_CONTROL=" + digit (tcpControl_)
         + " SAT_TCP_RECONNECT=" + digit (tcpReconnect_)
         + " SAT_CHAIN_VERSION=" + digit (chainVersion_)
         + " SAT_LOCAL_FALLBACK=" + digit (localFallback_));
}

void RuntimeFlags::log (const juce::String& line)
{
    if (logger_)
        logger_ (line);
}

} // namespace tovi

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace tovi
{

// Set only by the engine clock thread, for the duration of each block it
// processes. The file-writing loggers refuse to run while it is set.
extern thread_local bool t_isRTAudioThread;

// Marks the calling thread as the engine clock thread inside one block. It
// does not save an earlier value: the destructor always clears the flag.
class RTAudioScope
{
public:
    RTAudioScope() noexcept  { t_isRTAudioThread = true; }
    ~RTAudioScope() noexcept { t_isRTAudioThread = false; }

    RTAudioScope (const RTAudioScope&) = delete;
    RTAudioScope& operator= (const RTAudioScope&) = delete;
};

} // namespace tovi

// toviServerLog calls refused on the flagged engine clock thread since the
// housekeeping tick last exchanged it with 0.
extern std::atomic<uint32_t> g_rtServerLogDropped;

// The server log. Any thread; on the flagged engine clock thread it writes
// nothing and only counts. Writes "[SRV] " + line to the framework logger
// (standard error when there is none) and appends the dated line to
// Documents/ToviServer_debug.log.
void toviServerLog (const juce::String& line);

// Message thread, once, from the server object's constructor: creates the
// framework file logger on Documents/ToviServer_juce.log (trimmed to its last
// 2 MiB), makes it current and writes the attach line.
void attachFrameworkFileLogger();

// The date-and-time text that prefixes a debug-log line, e.g. "9 Dec 2026 3:07:05pm".
juce::String serverLogTimestamp (const juce::Time& time);

#pragma once

#include <juce_core/juce_core.h>

// The power source and low-power mode for the session header, as the
// system's power-management tool prints them.
namespace ToviPatch
{

struct PowerInfo
{
    juce::String powerMode { "unknown" };    // "ac", "battery" or "unknown"
    juce::String lowPowerMode { "unknown" }; // the tool's value, or "unknown"
    juce::String pmsetStatus { "failed" };   // "ok" once the tool could be started
};

// The tool's place on the systems that have it.
inline const juce::File kPmsetTool { "/usr/bin/pmset" };

// Runs "<tool> -g ps" and "<tool> -g custom" on the calling thread, waiting up
// to 2 s for each. A tool that is missing or not executable is not started and
// leaves "unknown unknown failed" (Linux has no pmset). A run that outlives
// its wait is killed, so the call never blocks much longer than 4 s.
PowerInfo queryPowerInfo (const juce::File& tool);

// "ac" when the "-g ps" output mentions "AC Power", else "battery" when it
// mentions "Battery Power", else empty.
juce::String powerModeFromPs (const juce::String& output);

// The second word of the first "-g custom" line that begins with
// "lowpowermode" (any case); empty when there is no such line, or when that
// first line has no second word.
juce::String lowPowerModeFromCustom (const juce::String& output);

} // namespace ToviPatch

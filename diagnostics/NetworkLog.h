#pragma once

#include <juce_core/juce_core.h>

// Writes a server-log line that input from the network causes, through the
// process-wide coalescer under the given kind: a flood of such input writes
// at most one line of each kind per second, the next one carrying the count
// of the lines left out. Any thread that may log.
void logNetworkEvent (const juce::String& kind, const juce::String& line);

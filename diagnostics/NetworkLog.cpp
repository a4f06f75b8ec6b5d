/*
 * Routes lines caused by network input through the shared coalescer into the server log.
 */
#include "diagnostics/NetworkLog.h"

#include "diagnostics/ReorderLogCoalescer.h"
#include "diagnostics/ServerLog.h"

void logNetworkEvent (const juce::String& kind, const juce::String& line)
{
    reorderLogCoalescer().emit (kind, line, [] (const juce::String& text) { toviServerLog (text); });
}

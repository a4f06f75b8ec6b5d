#pragma once

#include "server/ServerMainComponent.h"
#include "tests/support/TempHome.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace tovi::test
{

constexpr int kDispatchSliceMs = 20;
constexpr int kDispatchLimitMs = 5000;
constexpr int kReplyTimeoutMs = 3000;

// Runs the message loop of the test (this thread) until done() holds or the
// limit passes; returns done().
inline bool dispatchUntil (const std::function<bool()>& done, int limitMs = kDispatchLimitMs)
{
    for (int waited = 0; waited < limitMs && ! done(); waited += kDispatchSliceMs)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (kDispatchSliceMs);
    return done();
}

// A server object whose engine the message loop has switched on (when the
// switch succeeded: callers check isSatelliteMode).
inline std::unique_ptr<ServerMainComponent> serverWithItsEngine()
{
    auto server = std::make_unique<ServerMainComponent>();
    dispatchUntil ([&] { return server->engineSwitch().isSatelliteMode(); });
    return server;
}

// The server log's lines of one server stop, in order.
inline const juce::StringArray kStopLines {
    "[stopServer] ENTER",
    "[stopServer] C9 chain debounce torn down",
    "[stopServer] audio stream stopped",
    "[stopServer] meter broadcaster stopped",
    "[stopServer] command server stopped",
    "[stopServer] audio server stopped",
    "[stopServer] EXIT",
};

inline juce::File debugLogFile()
{
    return documentsFolder().getChildFile ("ToviServer_debug.log");
}

inline juce::File frameworkLogFile()
{
    return documentsFolder().getChildFile ("ToviServer_juce.log");
}

// The debug log's lines without their time stamps.
inline juce::StringArray debugLogLines()
{
    juce::StringArray lines;
    lines.addLines (readFile (debugLogFile()));
    lines.removeEmptyStrings();

    for (auto& line : lines)
        line = line.fromFirstOccurrenceOf ("] ", false, false);
    return lines;
}

// The debug log's lines that start with one of the prefixes, in order.
inline juce::StringArray debugLogLinesStartingWith (const juce::StringArray& prefixes)
{
    juce::StringArray found;
    for (const auto& line : debugLogLines())
        for (const auto& prefix : prefixes)
            if (line.startsWith (prefix))
            {
                found.add (line);
                break;
            }
    return found;
}

inline int countDebugLogLinesStartingWith (const juce::String& prefix)
{
    return debugLogLinesStartingWith (juce::StringArray (prefix)).size();
}

} // namespace tovi::test

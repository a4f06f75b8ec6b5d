// Facts of the first use in a process: each test here expects a process in
// which nothing has used the logger, the node id or the memory interval yet.
// CTest runs every test in a process of its own; run directly, the order of
// this file keeps them valid too.

#include "diagnostics/PatchLogger.h"
#include "diagnostics/ResidentMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

struct CapturingLogger final : juce::Logger
{
    juce::StringArray lines;
    void logMessage (const juce::String& message) override { lines.add (message); }
};

} // namespace

TEST (FirstUse, NewLoggerHasNoSessionAndCountsFromZero)
{
    using ToviPatch::PatchLogger;

    EXPECT_EQ (PatchLogger::sessionId(), "00000000");
    EXPECT_EQ (PatchLogger::nextEventId(), "00000000-0");

    // No sink before the first session: nothing is built, no number is used.
    PatchLogger::emitRssSample (1);
    PatchLogger::emitWorkerActivity ("start", 1);
    PatchLogger::emitPlugInitFail ("VST3", "x", -1, nullptr, nullptr, nullptr);
    EXPECT_EQ (PatchLogger::commonObsKeys(), " schemaVersion=1 sessionId=00000000 eventId=00000000-1");
}

TEST (FirstUse, NodeIdIsWrittenOnceAndEveryReCallWarns)
{
    CapturingLogger logger;
    juce::Logger::setCurrentLogger (&logger);

    EXPECT_STREQ (ToviPatch::nodeId(), "unknown");

    ToviPatch::setNodeId ("server");
    EXPECT_STREQ (ToviPatch::nodeId(), "server");
    EXPECT_TRUE (logger.lines.isEmpty());

    ToviPatch::setNodeId ("client");
    ToviPatch::setNodeId ("server");
    EXPECT_STREQ (ToviPatch::nodeId(), "server");

    juce::Logger::setCurrentLogger (nullptr);
    EXPECT_EQ (logger.lines, juce::StringArray ({ "[C9-WARN] setNodeId ignored re-call: prev='server' attempted='client'",
                                                  "[C9-WARN] setNodeId ignored re-call: prev='server' attempted='server'" }));
}

TEST (FirstUse, MemoryIntervalIsReadFromTheEnvironmentOnce)
{
    setenv ("TOVI_RSS_INTERVAL_MS", "250", 1);
    EXPECT_EQ (rssIntervalMs(), 250);

    setenv ("TOVI_RSS_INTERVAL_MS", "abc", 1);
    EXPECT_EQ (rssIntervalMs(), 250);
    unsetenv ("TOVI_RSS_INTERVAL_MS");
}

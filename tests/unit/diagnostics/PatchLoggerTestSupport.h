#pragma once

#include "diagnostics/PatchLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <regex>
#include <string>

namespace tovi::test
{

// A sink that keeps every line, for tests on the message thread.
struct CapturedLines
{
    juce::StringArray lines;

    ToviPatch::PatchLogger::Sink sink()
    {
        return [this] (const juce::String& line) { lines.add (line); };
    }

    juce::StringArray withTag (const juce::String& tag) const
    {
        juce::StringArray found;
        for (const auto& line : lines)
            if (line.startsWith (tag))
                found.add (line);
        return found;
    }
};

// The logger's clock in tests: raw monotonic nanoseconds set by hand.
inline std::atomic<int64_t> fakeRawNanos { 0 };
inline int64_t fakeRawClock() noexcept { return fakeRawNanos.load(); }
inline void setFakeMillis (int64_t ms) { fakeRawNanos.store (ms * 1'000'000); }
inline void advanceFakeMillis (int64_t ms) { fakeRawNanos.fetch_add (ms * 1'000'000); }

// The number after the last "-" of an event id.
inline uint64_t eventNumberOf (const juce::String& eventId)
{
    return (uint64_t) eventId.fromLastOccurrenceOf ("-", false, false).getLargeIntValue();
}

inline bool fullMatch (const juce::String& text, const std::string& pattern)
{
    return std::regex_match (text.toStdString(), std::regex (pattern));
}

// Every test starts and ends with the logger reset: no session, a sink that
// discards, no chain query function, no clock override, the timer stopped.
struct PatchLoggerTest : testing::Test
{
    using Logger = ToviPatch::PatchLogger;
    CapturedLines captured;

    void SetUp() override { Logger::resetForTestingOnly(); }

    void TearDown() override
    {
        Logger::stopChainDebounce();
        Logger::resetForTestingOnly();
    }

    void startSession (const char* buildDate = "Jun 18 2026", const char* buildTime = "12:19:02")
    {
        Logger::initSession ("server", "1.2.3.2", buildDate, buildTime, captured.sink());
    }
};

} // namespace tovi::test

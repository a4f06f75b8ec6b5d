#pragma once

#include "engine/PluginCrashRecovery.h"
#include "engine/ServerChannelStrip.h"
#include "tests/support/FixtureInstances.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovi::test
{

constexpr float kThrowTrigger = 12345.0f;

// Long enough for a fixture instance to be created on a loaded machine; the
// tests that wait this long stop as soon as what they wait for is there.
constexpr int kReloadTimeoutMs = 20'000;
// How long a test lets the message loop run to show that nothing more comes.
constexpr int kQuietLoopMs = 300;

// The server log as the framework logger receives it, without the "[SRV] "
// prefix. Lines may come from any thread.
class ServerLogCapture final : public juce::Logger
{
public:
    ServerLogCapture();
    ~ServerLogCapture() override;

    juce::StringArray lines() const;
    juce::StringArray linesStartingWith (const juce::String& tag) const;
    int count (const juce::String& tag) const;
    void clear();

private:
    void logMessage (const juce::String& message) override;

    mutable std::mutex lock;
    juce::StringArray captured;
};

// The world that the server object gives the crash recovery: 64 real strips
// prepared for the fixtures' format, the system's plug-in formats, the crash
// total and a liveness flag. The structured event logger runs a session with
// the production sink, so that its lines reach the server log in order with
// the others.
class RecoveryTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    ServerChannelStrip& strip (int index) { return *strips[static_cast<size_t> (index)]; }

    // Installs a fixture in a slot as a client load would.
    void load (int stripIndex, int slot, const juce::String& bundleName);

    // The description of a fixture bundle, as a slot records it.
    static juce::PluginDescription describe (const juce::String& bundleName);

    // A test block with the thrower's trigger value in it.
    static juce::AudioBuffer<float> triggeringBlock();

    // Processes one block through a strip; returns the output.
    juce::AudioBuffer<float> render (int stripIndex, const juce::AudioBuffer<float>& input);

    // Runs the message loop until the condition holds or the time-out
    // passes; returns whether it holds.
    static bool runUntil (const std::function<bool()>& condition, int timeoutMs = kReloadTimeoutMs);

    // Runs the message loop until the server log holds `wanted` lines that
    // start with the tag.
    bool waitForLines (const juce::String& tag, int wanted);

    // The strips' crash reports go to this instead of the recovery.
    struct Report
    {
        int stripIndex, slot;
        uint64_t generation;
        int64_t timeMs;
    };
    void interceptReports (int stripIndex);

    ServerLogCapture log;
    juce::AudioPluginFormatManager formats;
    std::array<std::unique_ptr<ServerChannelStrip>, PluginCrashRecovery::kNumStrips> strips;
    std::atomic<uint32_t> totalCrashes { 0 };
    bool serverAlive = true;
    std::shared_ptr<std::vector<Report>> intercepted = std::make_shared<std::vector<Report>>();
    // Last: destroyed first, as the server object destroys it before the
    // strips and the format manager.
    std::unique_ptr<PluginCrashRecovery> recovery;
};

// The "t=" value of a crash or stale-event line.
int64_t timeOfLine (const juce::String& line);

// A string literal of UTF-8 bytes (the log lines carry em dashes).
inline juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// One expected log line: the exact text, or a regular expression for the
// event lines, whose clock values and event numbers vary.
struct ExpectedLine
{
    juce::String text;
    bool isPattern = false;
};

inline ExpectedLine exactLine (const juce::String& text) { return { text, false }; }
inline ExpectedLine linePattern (const juce::String& pattern) { return { pattern, true }; }

// The common keys that end every structured event line.
inline juce::String commonKeysPattern()
{
    return " schemaVersion=1 sessionId=[0-9a-f]{8} eventId=[0-9a-f]{8}-[0-9]+";
}

void expectLines (const juce::StringArray& actual, const std::vector<ExpectedLine>& expected);

} // namespace tovi::test

/*
 * Implements the recovery test fixture. A logger captures server lines under a mutex. SetUp builds
 * all kNumStrips prepared strips and one PluginCrashRecovery, and helpers render blocks, pump the
 * message loop until a condition holds, and compare log lines exactly or by regular expression.
 * Order matters in SetUp: the strips exist before the recovery gets its host callbacks, and the
 * strips' callbacks are set only once the recovery exists. TearDown removes the recovery first and
 * drains the message loop before the strips go.
 */
#include "tests/unit/engine/RecoveryTestSupport.h"

#include "diagnostics/PatchLogger.h"
#include "scan/PluginFormats.h"

#include <regex>

namespace tovi::test
{

ServerLogCapture::ServerLogCapture()
{
    // Installs this capture as the process-wide framework logger; the destructor removes it again.
    juce::Logger::setCurrentLogger (this);
}

ServerLogCapture::~ServerLogCapture()
{
    juce::Logger::setCurrentLogger (nullptr);
}

void ServerLogCapture::logMessage (const juce::String& message)
{
    const std::lock_guard guard (lock);
    // Keeps only the text after the first "[SRV] ". A line without that prefix becomes an empty
    // string.
    captured.add (message.fromFirstOccurrenceOf ("[SRV] ", false, false));
}

juce::StringArray ServerLogCapture::lines() const
{
    const std::lock_guard guard (lock);
    // Returns a copy taken under the lock, so callers can iterate while other threads keep
    // logging.
    return captured;
}

juce::StringArray ServerLogCapture::linesStartingWith (const juce::String& tag) const
{
    juce::StringArray found;

    // Filters a snapshot from lines(), so the lock is not held during the loop.
    for (const auto& line : lines())
        if (line.startsWith (tag))
            found.add (line);

    return found;
}

int ServerLogCapture::count (const juce::String& tag) const
{
    return linesStartingWith (tag).size();
}

void ServerLogCapture::clear()
{
    const std::lock_guard guard (lock);
    captured.clear();
}

void RecoveryTest::SetUp()
{
    // Resets the structured logger before a new session starts, so each test begins with a fresh
    // session.
    ToviPatch::PatchLogger::resetForTestingOnly();
    ToviPatch::PatchLogger::initSession ("server", "1.2.3.2", "Jun 18 2026", "12:19:02", ToviPatch::patchLoggerSink);
    ToviCommon::addPluginFormats (formats);

    for (int i = 0; i < PluginCrashRecovery::kNumStrips; ++i)
    {
        auto& created = strips[static_cast<size_t> (i)];
        created = std::make_unique<ServerChannelStrip>();
        created->stripIndex = i;
        created->seedSlotGenerations();
        ASSERT_TRUE (created->prepareAudio (kFixtureRate, kFixtureBlock).wasOk());
    }

    // Gives the recovery a strip lookup by index, the format manager, the engine format, the
    // shared crash total and a liveness check. The check reads serverAlive on every call, so a
    // test can flip it later.
    recovery = std::make_unique<PluginCrashRecovery> (PluginCrashRecovery::Host {
        [this] (int index) { return strips[static_cast<size_t> (index)].get(); },
        formats,
        [] { return PluginCrashRecovery::EngineFormat { kFixtureRate, kFixtureBlock }; },
        totalCrashes,
        [this] { return serverAlive; } });

    for (auto& created : strips)
    {
        // Each strip reports to the recovery; interceptReports can later replace this callback for
        // one strip.
        created->onPluginCrashed = recovery->crashCallback();
        created->onSlotRestartRequested = recovery->restartCallback();
    }

    log.clear();
}

void RecoveryTest::TearDown()
{
    recovery.reset();
    // Steps posted before the recovery went must find it gone.
    runMessageLoop (kQuietLoopMs);

    // The strips go only after the recovery and its queued steps are gone.
    for (auto& created : strips)
        created.reset();

    ToviPatch::PatchLogger::resetForTestingOnly();
}

void RecoveryTest::load (int stripIndex, int slot, const juce::String& bundleName)
{
    ASSERT_TRUE (strip (stripIndex).loadPlugin (slot, createFixture (bundleName), kFixtureRate, kFixtureBlock).wasOk());
}

juce::PluginDescription RecoveryTest::describe (const juce::String& bundleName)
{
    return describeFixture (bundleName);
}

juce::AudioBuffer<float> RecoveryTest::triggeringBlock()
{
    auto block = makeTestBlock();
    block.setSample (0, 10, kThrowTrigger);
    return block;
}

juce::AudioBuffer<float> RecoveryTest::render (int stripIndex, const juce::AudioBuffer<float>& input)
{
    auto block = input;
    strip (stripIndex).processBlock (block, false, nullptr);
    return block;
}

bool RecoveryTest::runUntil (const std::function<bool()>& condition, int timeoutMs)
{
    constexpr int kSliceMs = 10;
    // The deadline is in millisecond-counter terms. The condition is checked before each 10 ms
    // slice, so a condition that already holds returns at once without running the loop.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        runMessageLoop (kSliceMs);
    }

    return true;
}

bool RecoveryTest::waitForLines (const juce::String& tag, int wanted)
{
    // Waits for at least `wanted` lines, so extra lines do not make the wait fail.
    return runUntil ([&] { return log.count (tag) >= wanted; });
}

void RecoveryTest::interceptReports (int stripIndex)
{
    // The lambda holds its own shared pointer to the list, so reports posted later still have
    // somewhere to go.
    strip (stripIndex).onPluginCrashed = [reports = intercepted] (int index, int slot, uint64_t generation,
                                                                  int64_t timeMs)
    {
        reports->push_back ({ index, slot, generation, timeMs });
    };
}

void expectLines (const juce::StringArray& actual, const std::vector<ExpectedLine>& expected)
{
    // A count mismatch is reported, but the loop still compares the common prefix to show the
    // first line that differs.
    EXPECT_EQ (actual.size(), static_cast<int> (expected.size())) << actual.joinIntoString ("\n");

    for (size_t i = 0; i < expected.size() && static_cast<int> (i) < actual.size(); ++i)
    {
        const auto& line = actual[static_cast<int> (i)];

        if (expected[i].isPattern)
            EXPECT_TRUE (std::regex_match (line.toStdString(), std::regex (expected[i].text.toStdString())))
                << "line " << i << ": " << line << "\n  pattern: " << expected[i].text;
        else
            EXPECT_EQ (line, expected[i].text) << "line " << i;
    }
}

int64_t timeOfLine (const juce::String& line)
{
    // Takes the text after the first " t=" up to the next space. A line without that key parses as
    // 0.
    return line.fromFirstOccurrenceOf (" t=", false, false).upToFirstOccurrenceOf (" ", false, false).getLargeIntValue();
}

} // namespace tovi::test

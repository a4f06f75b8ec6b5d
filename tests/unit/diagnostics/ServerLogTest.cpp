/*
 * Tests toviServerLog, serverLogTimestamp and attachFrameworkFileLogger. Each toviServerLog call
 * passes "[SRV] " plus the text to the current juce::Logger and appends a timestamped line to
 * ToviServer_debug.log in the documents folder. A call on a thread flagged by RTAudioScope is
 * dropped and counted in g_rtServerLogDropped instead. The fixture deletes the debug log and
 * installs a capturing logger before each test and removes it afterwards, so the global logger
 * never points at a destroyed object. attachFrameworkFileLogger trims an old framework log and
 * appends a session header.
 */
#include "diagnostics/ServerLog.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using tovi::test::documentsFolder;
using tovi::test::readFile;

namespace
{

juce::File debugLog() { return documentsFolder().getChildFile ("ToviServer_debug.log"); }

// Captures the framework logger's copies of server-log lines.
struct CapturingLogger final : juce::Logger
{
    juce::StringArray lines;
    void logMessage (const juce::String& message) override { lines.add (message); }
};

struct ServerLogTest : testing::Test
{
    CapturingLogger logger;
    void SetUp() override
    {
        debugLog().deleteFile();
        juce::Logger::setCurrentLogger (&logger);
    }
    void TearDown() override { juce::Logger::setCurrentLogger (nullptr); }
};

} // namespace

TEST_F (ServerLogTest, WritesTheFrameworkCopyAndTheDatedFileLine)
{
    toviServerLog ("[satellite] hello");
    // An empty message still gives a prefixed framework line and a file line that holds only the
    // timestamp.
    toviServerLog ("");

    ASSERT_EQ (logger.lines.size(), 2);
    EXPECT_EQ (logger.lines[0], "[SRV] [satellite] hello");
    EXPECT_EQ (logger.lines[1], "[SRV] ");

    auto lines = juce::StringArray::fromTokens (readFile (debugLog()), "\n", "");
    // Two entries plus the empty token after the final newline make three.
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (lines[2], "");
    // "[9 Dec 2026 3:07:05pm] [satellite] hello"
    const std::string pattern = R"(\[[0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2}[ap]m\] )";
    EXPECT_TRUE (std::regex_match (lines[0].toStdString(), std::regex (pattern + R"(\[satellite\] hello)")));
    EXPECT_TRUE (std::regex_match (lines[1].toStdString(), std::regex (pattern)));
}

TEST_F (ServerLogTest, TimestampUsesTheTwelveHourClockWithoutLeadingZeros)
{
    // juce::Time counts months from 0, so 11 is December, and the final true means local time;
    // 15:07 prints as 3:07pm with no leading zero on the hour.
    const juce::Time afternoon (2026, 11, 9, 15, 7, 5, 0, true);
    EXPECT_EQ (serverLogTimestamp (afternoon), "9 Dec 2026 3:07:05pm");
    const juce::Time noon (2026, 0, 19, 12, 0, 0, 0, true);
    EXPECT_EQ (serverLogTimestamp (noon), "19 Jan 2026 12:00:00pm");
    // Hour 0 prints as 12am, just as hour 12 prints as 12pm.
    const juce::Time morning (2026, 0, 1, 0, 30, 9, 0, true);
    EXPECT_EQ (serverLogTimestamp (morning), "1 Jan 2026 12:30:09am");
}

TEST_F (ServerLogTest, RefusesAndCountsOnTheFlaggedRealTimeThreadOnly)
{
    // The drop counter is global, so it is zeroed before the count is checked.
    g_rtServerLogDropped.store (0);

    std::thread engineClock ([] {
        tovi::RTAudioScope scope;
        toviServerLog ("inside a block");
        // A strip worker of the same block never sets the flag.
        std::thread worker ([] { toviServerLog ("from a worker"); });
        worker.join();
    });
    engineClock.join();

    // Only the flagged call was counted, and the worker's line reached both the logger and the
    // file.
    EXPECT_EQ (g_rtServerLogDropped.load(), 1u);
    EXPECT_EQ (logger.lines, juce::StringArray ("[SRV] from a worker"));
    EXPECT_FALSE (readFile (debugLog()).contains ("inside a block"));
    EXPECT_TRUE (readFile (debugLog()).contains ("from a worker"));
}

TEST_F (ServerLogTest, AMissingDocumentsFolderLosesOnlyTheFileLine)
{
    const auto documents = documentsFolder();
    const auto moved = documents.getSiblingFile ("Documents-away");
    // With the documents folder moved away the file write fails, but the framework copy is still
    // expected; the folder is moved back at the end.
    ASSERT_TRUE (documents.moveFileTo (moved));

    toviServerLog ("no folder");
    EXPECT_EQ (logger.lines, juce::StringArray ("[SRV] no folder"));
    EXPECT_FALSE (debugLog().exists());

    ASSERT_TRUE (moved.moveFileTo (documents));
}

TEST (FrameworkFileLogger, TrimsToTheLastTwoMebibytesAtALineBoundaryAndWritesTheAttachLine)
{
    const auto file = documentsFolder().getChildFile ("ToviServer_juce.log");
    juce::MemoryOutputStream big;
    // The old log is filled past 3 MiB, so trimming must discard about a mebibyte.
    for (int i = 0; big.getDataSize() < 3 * 1024 * 1024; ++i)
        big << "line " << i << " of an old session\n";
    ASSERT_TRUE (file.replaceWithData (big.getData(), big.getDataSize()));

    attachFrameworkFileLogger();
    juce::Logger::setCurrentLogger (nullptr);

    const auto text = readFile (file);
    // The kept part starts at the first line break inside the last 2 MiB.
    EXPECT_TRUE (text.startsWith ("\nline "));
    // The welcome block starts with CRLF and asterisks; everything before it is the kept old text,
    // which must be at most 2 MiB.
    const auto welcome = text.indexOf ("\r\n****");
    ASSERT_GT (welcome, 0);
    EXPECT_LE (text.substring (0, welcome).getNumBytesAsUTF8(), (size_t) 2 * 1024 * 1024);
    EXPECT_TRUE (text.contains ("\r\n=== ToviServer JUCE Logger session start ===\r\n"));
    // The attach line reports the process id, the launch time in monotonic nanoseconds and schema
    // version 1.
    const std::string attach = text.fromFirstOccurrenceOf ("[JUCE-LOGGER]", true, false).trimEnd().toStdString();
    EXPECT_TRUE (std::regex_match (attach, std::regex (R"(\[JUCE-LOGGER\] attached pid=[0-9]+ launchMonoNs=[0-9]+ schemaVersion=1)")))
        << attach;
}

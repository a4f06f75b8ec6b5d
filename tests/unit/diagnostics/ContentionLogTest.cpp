/*
 * Tests the ToviContentionLog singleton and ContentionSampler. The sampler turns each strip's
 * cumulative miss count into per-sample growth entries in the log's pending queue. A writer thread
 * takes those entries and appends CRLF-terminated lines to ToviLive/lock_contention.log in the
 * documents folder. When the live file has reached kRotateBytes, the writer first moves it aside
 * under a timestamped name and never overwrites an existing one. Because the log is a process-wide
 * singleton, the fixture drains its queue and deletes the folder both before and after each test.
 */
#include "diagnostics/ContentionSampler.h"
#include "diagnostics/ToviContentionLog.h"
#include "platform/ThreadLauncher.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <regex>

using tovi::test::documentsFolder;
using tovi::test::readFile;

namespace
{

// kWaitMs caps every poll, and kFilePollMs is the sleep between checks.
constexpr int kWaitMs = 5000;
constexpr int kFilePollMs = 20;
// More than two writer periods: long enough for a writer with work to have written it.
constexpr int kQuietMs = 3 * ToviContentionLog::kWriterPeriodMs;

juce::File liveFolder() { return documentsFolder().getChildFile ("ToviLive"); }
juce::File liveFile() { return liveFolder().getChildFile ("lock_contention.log"); }

juce::Array<juce::File> movedAsideFiles()
{
    // The pattern needs an underscore after lock_contention, so the live file itself never
    // matches; the search is not recursive.
    return liveFolder().findChildFiles (juce::File::findFiles, false, "lock_contention_*.log");
}

// The condition is checked once more after the loop, so a result that arrives during the last
// sleep still counts.
template <typename Condition>
bool waitFor (Condition condition)
{
    for (int waited = 0; waited < kWaitMs; waited += kFilePollMs)
    {
        if (condition())
            return true;
        juce::Thread::sleep (kFilePollMs);
    }
    return condition();
}

// Reads each thread's comm entry under /proc/self/task and compares it with kernelThreadName's
// form of the name; trimEnd drops the newline that comm ends with.
bool kernelThreadExists (const juce::String& name)
{
    const auto wanted = tovi::platform::kernelThreadName (name);
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trimEnd() == wanted)
            return true;
    return false;
}

// juce::Time takes a zero-based month, hence month - 1; the final true means local time.
juce::int64 localMillis (int year, int month, int day, int hours, int minutes, int seconds)
{
    return juce::Time (year, month - 1, day, hours, minutes, seconds, 0, true).toMilliseconds();
}

// Collects every message sent to the current juce::Logger so that a test can compare the warnings
// it produced.
struct CapturingLogger final : juce::Logger
{
    juce::StringArray lines;
    void logMessage (const juce::String& message) override { lines.add (message); }
};

struct ContentionLogTest : testing::Test
{
    // One instance is shared by every test, so any state left in it carries over unless SetUp and
    // TearDown reset it.
    ToviContentionLog& log = ToviContentionLog::getInstance();

    void SetUp() override
    {
        // Drops entries queued by earlier tests.
        log.takePending();
        liveFolder().deleteRecursively();
    }

    void TearDown() override
    {
        // The writer stops before the queue is drained and the folder deleted, so nothing from
        // this test reaches the next one.
        log.stop();
        log.takePending();
        // The CapturingLogger is local to one test and must not stay installed after it.
        juce::Logger::setCurrentLogger (nullptr);
        liveFolder().deleteRecursively();
    }

    // Writes a live file of exactly the given number of 'x' bytes, which places it at or just
    // below the rotation threshold.
    void preFill (juce::int64 bytes)
    {
        ASSERT_TRUE (liveFolder().createDirectory().wasOk());
        juce::MemoryBlock block ((size_t) bytes, false);
        block.fillWith ('x');
        ASSERT_TRUE (liveFile().replaceWithData (block.getData(), block.getSize()));
    }
};

} // namespace

// An entry is time in ms, zero-based channel and count; channel 4 prints as ch5, and the largest
// uint32 prints unsigned.
TEST (ContentionLogLine, HasTheLocalTimeTheOneBasedChannelAndTheCount)
{
    struct Case { ToviContentionLog::Entry entry; const char* line; };
    const Case cases[] = {
        { { localMillis (2024, 1, 2, 3, 4, 5), 4, 3 },            "[2024-01-02 03:04:05] ch5: 3/s" },
        { { localMillis (2025, 12, 31, 23, 59, 59), 63, 1 },      "[2025-12-31 23:59:59] ch64: 1/s" },
        { { localMillis (2026, 7, 9, 14, 0, 0), 0, 4294967295u }, "[2026-07-09 14:00:00] ch1: 4294967295/s" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ToviContentionLog::formatLine (c.entry), c.line);
}

TEST_F (ContentionLogTest, SamplerQueuesOnlyTheGrowthOfStripsThatMissed)
{
    ContentionSampler sampler (log);

    // First sampling: counts since start.
    sampler.sample (0, 0, 1000);
    // The first sample of a strip queues its whole count; strip 0's first count of 0 queues
    // nothing.
    sampler.sample (4, 3, 1000);
    sampler.sample (63, 1, 1000);
    // Second: strip 4 unchanged, strip 63 grew by 2, strip 7 wrapped round.
    sampler.sample (7, 0xFFFFFFFEu, 1500);
    // An unchanged count queues nothing; strip 63's rise from 1 to 3 queues 2.
    sampler.sample (4, 3, 2000);
    sampler.sample (63, 3, 2000);
    sampler.sample (7, 1, 2500);
    // Out of range: ignored.
    sampler.sample (-1, 9, 3000);
    sampler.sample (64, 9, 3000);

    const auto entries = log.takePending();
    struct Expected { juce::int64 time; int32_t channel; uint32_t perSecond; };
    const Expected expected[] = { { 1000, 4, 3 }, { 1000, 63, 1 }, { 1500, 7, 0xFFFFFFFEu }, { 2000, 63, 2 }, { 2500, 7, 3 } };

    ASSERT_EQ (entries.size(), std::size (expected));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ (entries[i].time, expected[i].time) << i;
        EXPECT_EQ (entries[i].channel, expected[i].channel) << i;
        EXPECT_EQ (entries[i].perSecond, expected[i].perSecond) << i;
    }
    // takePending empties the queue, so a second call returns nothing.
    EXPECT_TRUE (log.takePending().empty());
}

TEST_F (ContentionLogTest, WriterAppendsQueuedEntriesWithCrLfAndStopsCleanly)
{
    log.start();
    EXPECT_TRUE (log.isWriterRunning());
    // start() creates the folder at once and runs the writer under its own kernel thread name.
    EXPECT_TRUE (kernelThreadExists ("ToviContentionLogWriter"));
    EXPECT_TRUE (liveFolder().isDirectory());

    const auto t = localMillis (2024, 3, 4, 5, 6, 7);
    log.append ({ t, 4, 3 });
    log.append ({ t, 63, 1 });
    // The third entry is queued only after the first two reached the file, so the final content
    // shows that a later batch is appended rather than rewritten.
    ASSERT_TRUE (waitFor ([] { return readFile (liveFile()).contains ("ch64"); }));

    log.append ({ t + 1000, 0, 12 });
    const juce::String expected = "[2024-03-04 05:06:07] ch5: 3/s\r\n"
                                  "[2024-03-04 05:06:07] ch64: 1/s\r\n"
                                  "[2024-03-04 05:06:08] ch1: 12/s\r\n";
    ASSERT_TRUE (waitFor ([&] { return readFile (liveFile()) == expected; })) << readFile (liveFile());

    const auto before = juce::Time::getMillisecondCounter();
    log.stop();
    // stop() returns within kStopTimeoutMs, and the thread disappears from /proc.
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, (juce::uint32) ToviContentionLog::kStopTimeoutMs);
    EXPECT_FALSE (log.isWriterRunning());
    EXPECT_FALSE (kernelThreadExists ("ToviContentionLogWriter"));

    // A second start replaces the writer and keeps appending to the same file.
    log.start();
    // Starting twice in a row must still leave one writer that appends to the existing file.
    log.start();
    log.append ({ t, 1, 2 });
    ASSERT_TRUE (waitFor ([] { return readFile (liveFile()).endsWith ("ch2: 2/s\r\n"); }));
    EXPECT_TRUE (readFile (liveFile()).startsWith (expected));
}

TEST_F (ContentionLogTest, WithoutContentionTheFileIsNeverCreated)
{
    log.start();
    // kQuietMs covers three writer periods; with nothing queued the folder exists but the file is
    // never created.
    juce::Thread::sleep (kQuietMs);
    log.stop();

    EXPECT_TRUE (liveFolder().isDirectory());
    EXPECT_FALSE (liveFile().exists());
}

TEST_F (ContentionLogTest, MovesTheLiveFileAsideFromTenMebibytes)
{
    // A live file of exactly kRotateBytes is moved aside whole before the next batch is written,
    // so the new live file holds only new lines.
    preFill (ToviContentionLog::kRotateBytes);
    const auto t = localMillis (2024, 5, 6, 7, 8, 9);

    log.start();
    // The times around the rotation bound the stamp in the file name; yyyyMMdd_HHmmss strings sort
    // in time order, so plain string comparison works.
    const auto rotationStart = juce::Time::getCurrentTime();
    log.append ({ t, 2, 5 });
    ASSERT_TRUE (waitFor ([] { return ! movedAsideFiles().isEmpty() && readFile (liveFile()).endsWith ("ch3: 5/s\r\n"); }));
    const auto rotationEnd = juce::Time::getCurrentTime();

    // A second batch after the rotation goes to the new live file.
    log.append ({ t, 3, 1 });
    ASSERT_TRUE (waitFor ([] { return readFile (liveFile()).endsWith ("ch4: 1/s\r\n"); }));
    log.stop();

    EXPECT_EQ (readFile (liveFile()), "[2024-05-06 07:08:09] ch3: 5/s\r\n[2024-05-06 07:08:09] ch4: 1/s\r\n");

    const auto aside = movedAsideFiles();
    ASSERT_EQ (aside.size(), 1);
    EXPECT_EQ (aside[0].getSize(), ToviContentionLog::kRotateBytes);

    // Named after the moment of the rotation, not after the entries' time.
    const auto name = aside[0].getFileName().toStdString();
    ASSERT_TRUE (std::regex_match (name, std::regex (R"(lock_contention_[0-9]{8}_[0-9]{6}\.log)"))) << name;
    const auto stamp = aside[0].getFileName().fromFirstOccurrenceOf ("lock_contention_", false, false).upToLastOccurrenceOf (".", false, false);
    EXPECT_GE (stamp, rotationStart.formatted ("%Y%m%d_%H%M%S"));
    EXPECT_LE (stamp, rotationEnd.formatted ("%Y%m%d_%H%M%S"));
}

TEST_F (ContentionLogTest, ALiveFileJustUnderTenMebibytesTakesOneMoreBatch)
{
    const juce::String line = "[2024-05-06 07:08:09] ch3: 5/s\r\n";
    // One byte under the threshold, no rotation happens, and the 32-byte line is appended, leaving
    // kRotateBytes + 31 bytes.
    preFill (ToviContentionLog::kRotateBytes - 1);

    log.start();
    log.append ({ localMillis (2024, 5, 6, 7, 8, 9), 2, 5 });
    ASSERT_TRUE (waitFor ([&] { return liveFile().getSize() == ToviContentionLog::kRotateBytes - 1 + line.length(); }));
    log.stop();

    EXPECT_TRUE (readFile (liveFile()).endsWith (line));
    EXPECT_TRUE (movedAsideFiles().isEmpty());
}

TEST_F (ContentionLogTest, NeverReplacesAnEarlierMovedAsideFile)
{
    preFill (ToviContentionLog::kRotateBytes);

    // Every name a rotation in the next few seconds could take already exists.
    const auto now = juce::Time::getCurrentTime();
    // Ten existing names cover now to now + 9 s; with every candidate taken, the live file keeps
    // growing past kRotateBytes, and each earlier file still reads "earlier".
    for (int s = 0; s < 10; ++s)
        ASSERT_TRUE (liveFolder()
                         .getChildFile ("lock_contention_" + (now + juce::RelativeTime::seconds (s)).formatted ("%Y%m%d_%H%M%S") + ".log")
                         .replaceWithText ("earlier"));

    log.start();
    log.append ({ now.toMilliseconds(), 0, 1 });
    ASSERT_TRUE (waitFor ([] { return readFile (liveFile()).endsWith ("ch1: 1/s\r\n"); }));
    log.stop();

    EXPECT_GT (liveFile().getSize(), ToviContentionLog::kRotateBytes);
    const auto aside = movedAsideFiles();
    EXPECT_EQ (aside.size(), 10);
    for (const auto& file : aside)
        EXPECT_EQ (readFile (file), "earlier") << file.getFileName();
}

TEST_F (ContentionLogTest, AFolderThatCannotBeMadeIsReportedAndTheWriterStillRuns)
{
    CapturingLogger logger;
    juce::Logger::setCurrentLogger (&logger);
    // A plain file at the folder's path makes creating the directory fail.
    ASSERT_TRUE (liveFolder().replaceWithText ("a file in the folder's place"));

    log.start();
    // start() reports the failure exactly once, with this exact text, and still runs the writer.
    EXPECT_EQ (logger.lines, juce::StringArray ("[WARN]  Failed to create directory [ContentionLog]: " + liveFolder().getFullPathName()));
    EXPECT_TRUE (log.isWriterRunning());

    // The writer takes the batch and drops it without a report.
    log.append ({ 0, 0, 1 });
    juce::Thread::sleep (kQuietMs);
    EXPECT_TRUE (log.takePending().empty());
    log.stop();

    EXPECT_EQ (logger.lines.size(), 1);
    // The blocking file is still a file after the writer ran, and the test removes it itself.
    EXPECT_TRUE (liveFolder().existsAsFile());
    liveFolder().deleteFile();
}

/*
 * Runs the crash child once per kind of fault, with its standard output captured through a pipe,
 * waits a bounded time for it to end, and then checks the crash log in the documents folder.
 * runCrashChild returns the wait status, the thread handle the child printed and the wall-clock
 * seconds around the run. expectDiedBy checks which signal ended the child, and expectRecord
 * checks one log record against those values. The fixture deletes the log before and after each
 * test, so every record a test reads comes from its own runs.
 */
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <ctime>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so that the child inherits the test's environment unchanged.
extern char** environ;

using tovi::test::documentsFolder;
using tovi::test::readFile;

namespace
{

// With a 10 ms poll, the loop calls waitpid at most 1001 times (waited = 0, 10, …, 10000) before
// it gives up and kills the child.
constexpr int kChildTimeoutMs = 10000;
constexpr int kChildPollMs = 10;

juce::File crashLog() { return documentsFolder().getChildFile ("ToviServer_crash.log"); }

// Holds everything a test needs from one run; when the pipe fails, all fields keep these defaults.
struct ChildResult
{
    bool ended = false;
    int status = 0;
    juce::String threadHandle; // what the child printed before it crashed
    // Whole seconds from time(), taken before the spawn and after the reap, so they bracket the
    // time field of the record.
    long startSeconds = 0;
    long endSeconds = 0;
};

// Runs the crash child with one mode and waits, bounded, for it to end.
ChildResult runCrashChild (const char* mode)
{
    ChildResult result;
    int pipeFds[2];
    if (pipe (pipeFds) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // In the child, stdout becomes the pipe's write end and the read end is closed, so the child
    // holds only the writing side.
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose (&actions, pipeFds[0]);

    // The arguments are copied into writable storage because posix_spawn takes an array of
    // non-const char pointers.
    char program[] = TOVI_CRASH_CHILD;
    std::string modeText = mode;
    char* args[] = { program, modeText.data(), nullptr };

    result.startSeconds = (long) std::time (nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn (&pid, program, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy (&actions);
    // The parent drops its write end, so once the child ends, read sees end of file instead of
    // blocking.
    close (pipeFds[1]);

    if (spawned == 0)
    {
        for (int waited = 0; waited <= kChildTimeoutMs && ! result.ended; waited += kChildPollMs)
        {
            if (waitpid (pid, &result.status, WNOHANG) == pid)
                result.ended = true;
            else
                usleep (kChildPollMs * 1000);
        }

        // On a timeout the child is killed and reaped so that no zombie is left; ended stays
        // false, and expectDiedBy fails on it.
        if (! result.ended)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &result.status, 0);
        }
    }
    result.endSeconds = (long) std::time (nullptr);

    // The child has ended, so its few bytes of output are in the pipe.
    char buffer[256] = {};
    // A single read is enough, because the child has ended and printed only one short line; if the
    // spawn failed, read returns 0 and threadHandle stays empty.
    const auto got = read (pipeFds[0], buffer, sizeof (buffer) - 1);
    close (pipeFds[0]);
    if (got > 0)
        result.threadHandle = juce::String::fromUTF8 (buffer, (int) got).trim();

    return result;
}

// The ASSERTs here leave only this helper, so the calling test goes on after a failure.
void expectDiedBy (const ChildResult& child, int sig)
{
    ASSERT_TRUE (child.ended);
    ASSERT_TRUE (WIFSIGNALED (child.status)) << "status " << child.status;
    EXPECT_EQ (WTERMSIG (child.status), sig);
}

// Checks one record: the header line, then at least one back-trace line
// naming the crashing program; returns the text after the record.
void expectRecord (const juce::String& record, int sig, const std::string& addrPattern, const ChildResult& child)
{
    ASSERT_TRUE (record.startsWith ("\n=== CRASH sig="));
    ASSERT_TRUE (record.endsWith ("\n"));

    // substring(1) drops the record's leading newline and trimEnd its trailing one, so fromLines
    // yields no empty first or last line.
    auto lines = juce::StringArray::fromLines (record.substring (1).trimEnd());
    ASSERT_GE (lines.size(), 2);

    const std::string header = lines[0].toStdString();
    std::smatch match;
    // addrPattern may contain '|', so it is wrapped in a group of its own; groups 1, 2 and 3 are
    // then the address, the thread and the time.
    const std::regex headerPattern ("=== CRASH sig=" + std::to_string (sig) + " addr=(" + addrPattern
                                    + ") thread=(0x[0-9a-f]+) time=([0-9]+) ===");
    ASSERT_TRUE (std::regex_match (header, match, headerPattern)) << header;
    EXPECT_EQ (match[2].str(), child.threadHandle.toStdString());
    const long seconds = std::stol (match[3].str());
    EXPECT_GE (seconds, child.startSeconds);
    EXPECT_LE (seconds, child.endSeconds);

    lines.remove (0);
    // Every remaining line must be a back-trace frame ending in a bracketed hex address, with at
    // most 64 of them.
    const std::regex framePattern (R"(.*\[0x[0-9a-f]+\])");
    for (const auto& line : lines)
        EXPECT_TRUE (std::regex_match (line.toStdString(), framePattern)) << line;
    EXPECT_LE (lines.size(), 64);
    EXPECT_TRUE (lines.joinIntoString ("\n").contains ("tovi_crash_child"));
}

struct CrashSignalHandlerTest : testing::Test
{
    // deleteRecursively also removes the folder that the unopenable-log test puts in the log's
    // place.
    void SetUp() override { crashLog().deleteRecursively(); }
    void TearDown() override { crashLog().deleteRecursively(); }
};

} // namespace

TEST_F (CrashSignalHandlerTest, WritesOneRecordAndDiesByTheSignal)
{
    struct Case { const char* mode; int sig; const char* addr; };
    const Case cases[] = {
        { "segv",  SIGSEGV, "0x10" },          // the address the child wrote to
        { "abort", SIGABRT, "0x[0-9a-f]+|\\(nil\\)" },
        { "fpe",   SIGFPE,  "0x[0-9a-f]+" },   // the dividing instruction
        { "ill",   SIGILL,  "0x[0-9a-f]+" },   // the trapping instruction
        { "bus",   SIGBUS,  "0x[0-9a-f]+|\\(nil\\)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        // Deleted for each case, because several children run in one test and each must leave
        // exactly one record.
        crashLog().deleteFile();

        const auto child = runCrashChild (c.mode);
        expectDiedBy (child, c.sig);
        ASSERT_TRUE (child.threadHandle.startsWith ("0x"));

        const auto text = readFile (crashLog());
        expectRecord (text, c.sig, c.addr, child);
        // The search starts at index 2, past the first record's marker at index 1 (after its
        // leading newline), so any match is a second record.
        EXPECT_EQ (text.indexOf (2, "=== CRASH"), -1) << "more than one record";

        // Created as owner read-write, everyone else read (less the umask).
        const mode_t mask = umask (0);
        umask (mask);
        struct stat info {};
        ASSERT_EQ (stat (crashLog().getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0644u & ~mask);
    }
}

TEST_F (CrashSignalHandlerTest, ASecondCrashIsAppendedAfterTheFirst)
{
    const auto first = runCrashChild ("segv");
    expectDiedBy (first, SIGSEGV);
    const auto afterFirst = readFile (crashLog());

    const auto second = runCrashChild ("abort");
    expectDiedBy (second, SIGABRT);
    const auto afterSecond = readFile (crashLog());

    // The log is not deleted between the two runs: the first record must survive byte for byte,
    // and the rest of the file is parsed as the second record.
    ASSERT_TRUE (afterSecond.startsWith (afterFirst));
    expectRecord (afterFirst, SIGSEGV, "0x10", first);
    expectRecord (afterSecond.substring (afterFirst.length()), SIGABRT, "0x[0-9a-f]+|\\(nil\\)", second);
}

TEST_F (CrashSignalHandlerTest, AnUnopenableCrashLogStillLetsTheSignalEndTheProcess)
{
    // A folder in the log's place cannot be opened for writing, even by root.
    ASSERT_TRUE (crashLog().createDirectory().wasOk());

    const auto child = runCrashChild ("segv");
    expectDiedBy (child, SIGSEGV);

    // The child still died by SIGSEGV, and the handler neither replaced the folder nor wrote
    // anything into it.
    EXPECT_TRUE (crashLog().isDirectory());
    EXPECT_EQ (crashLog().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

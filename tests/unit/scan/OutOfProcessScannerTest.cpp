/*
 * Tests OutOfProcessScanner, which scans one plug-in path in a child process, reads the child's
 * result file and returns an OOPScanResult. That result holds the found types, a failed flag, how
 * the child ended, and whether an in-process retry is allowed. Real fixture bundles run through
 * the server binary, and scripted outcomes run through a fake scan child fed case files from the
 * work folder. The fixture gives every test a fresh temporary folder, so any leftover
 * tovi_svr_scan_ result file can be counted after the scans. The cases cover completed, empty,
 * crashed, timed-out and cancelled children, paths with blanks and quotes, and the count the
 * scanner writes into found.
 */
#include "scan/InProcessScanFallback.h"
#include "scan/OutOfProcessScanner.h"
#include "scan/ScanResultLines.h"
#include "tests/unit/scan/ScanTestSupport.h"

#include <gtest/gtest.h>

using tovi::test::descLineFor;
using ToviCommon::ChildScanEnd;
using ToviCommon::OOPScanResult;
using ToviCommon::OutOfProcessScanner;

namespace
{

struct OutOfProcessScannerTest : testing::Test
{
    juce::File temporaryFolder;
    juce::File work;

    void SetUp() override
    {
        // Fresh for each test, so the leftover check sees only this test's result files.
        temporaryFolder = tovi::test::useFreshTemporaryFolder();
        work = tovi::test::tempHome().getChildFile ("work");
        work.createDirectory();
    }

    // Every path that read or cancelled has removed its result file.
    void expectNoResultFileLeft() const
    {
        // Counts files and folders matching tovi_svr_scan_*; zero means every scan removed its
        // result file.
        EXPECT_EQ (temporaryFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "tovi_svr_scan_*"), 0);
    }

    static OOPScanResult scanWithServer (const juce::String& path, std::atomic<int>& found)
    {
        // Default limits and no cancel callback.
        return OutOfProcessScanner (tovi::test::serverBinary(), {}).scan (path, found, nullptr);
    }

    juce::File caseFile (const juce::String& name, const juce::String& content) const
    {
        // replaceWithText creates the file, or overwrites one left by an earlier case with the
        // same name.
        const auto file = work.getChildFile (name);
        file.replaceWithText (content);
        return file;
    }
};

juce::StringArray namesOf (const OOPScanResult& result)
{
    juce::StringArray names;

    for (auto* type : result.types)
        names.add (type->name);

    return names;
}

} // namespace

TEST_F (OutOfProcessScannerTest, ScansRealBundlesInAChildOfTheServer)
{
    const struct
    {
        const char* fixture;
        juce::StringArray names;
        bool instrument;
    } cases[] = {
        { "ToviFixtureGain", { "ToviFixtureGain" }, false },
        { "ToviFixtureInstrument", { "ToviFixtureInstrument" }, true },
        { "ToviFixtureMulti", { "ToviMulti Alpha", "ToviMulti Beta", "ToviMulti Gamma" }, false },
        // A megabyte on each of standard output and error must not stall the child.
        { "ToviFixtureNoisy", { "ToviFixtureNoisy" }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fixture);
        // found starts at -1, so the check below proves the scanner wrote the count rather than
        // leaving a starting zero in place.
        std::atomic<int> found { -1 };
        const auto path = tovi::test::fixtureBundle (c.fixture).getFullPathName();
        const auto result = scanWithServer (path, found);

        EXPECT_FALSE (result.failed);
        EXPECT_EQ (result.end, ChildScanEnd::completed);
        EXPECT_EQ (namesOf (result), c.names);
        // found ends equal to the number of types, for example 3 for Multi.
        EXPECT_EQ (found.load(), c.names.size());

        for (auto* type : result.types)
        {
            EXPECT_EQ (type->fileOrIdentifier, path);
            EXPECT_EQ (type->isInstrument, c.instrument);
        }
    }

    expectNoResultFileLeft();
}

TEST_F (OutOfProcessScannerTest, EmptyBundleAndNonPluginAreCompleteWithoutTypes)
{
    const auto emptyBundle = work.getChildFile ("Empty.vst3");
    emptyBundle.createDirectory();

    // An empty bundle, a text file and a path that does not exist each count as completed with no
    // types. None of them is failed, and none allows the in-process retry.
    for (const auto& path : { emptyBundle, caseFile ("notes.txt", "not a plug-in"), work.getChildFile ("Missing.vst3") })
    {
        SCOPED_TRACE (path.getFullPathName());
        std::atomic<int> found { -1 };
        const auto result = scanWithServer (path.getFullPathName(), found);

        EXPECT_FALSE (result.failed);
        EXPECT_EQ (result.end, ChildScanEnd::completed);
        EXPECT_TRUE (result.types.isEmpty());
        EXPECT_EQ (found.load(), 0);
        EXPECT_FALSE (result.allowsInProcessFallback());
    }

    expectNoResultFileLeft();
}

TEST_F (OutOfProcessScannerTest, PathsWithBlanksAndQuotesReachTheChildWhole)
{
    // Were the command line one string, this name would end the plug-in path
    // early and add a result file option of its own.
    const auto injected = work.getChildFile ("injected.txt");
    // The second name embeds quotes and a --result-file option naming injected.txt. substring(1)
    // drops the leading slash, so a command line split on blanks would write a relative injected
    // file in the working directory, which the check below looks for.
    const juce::String names[] = { "Tovi Gain With Blanks.vst3",
                                   "Gain\" --result-file \"" + injected.getFullPathName().substring (1) + "\" x.vst3",
                                   "'Quoted Gain'.vst3" };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        // Each copy sits under "blank folder", so the folder part of the path contains a blank as
        // well.
        const auto bundle = tovi::test::copyFixtureBundle ("ToviFixtureGain", work.getChildFile ("blank folder").getChildFile (name));
        std::atomic<int> found { 0 };
        const auto result = scanWithServer (bundle.getFullPathName(), found);

        EXPECT_FALSE (result.failed);
        ASSERT_EQ (result.types.size(), 1);
        EXPECT_EQ (result.types[0]->fileOrIdentifier, bundle.getFullPathName());
    }

    // Neither the absolute injected file nor a relative one in the working directory may exist.
    EXPECT_FALSE (injected.exists());
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*injected*"), 0);
    expectNoResultFileLeft();
}

TEST_F (OutOfProcessScannerTest, ACrashIsAFailureThatIsNeverRetriedInProcess)
{
    // Both fixtures end the child with a crash. A crash counts as failed, ends as crashed, and
    // never allows the in-process retry.
    for (const auto* fixture : { "ToviFixtureAbort", "ToviFixtureChildAbort" })
    {
        SCOPED_TRACE (fixture);
        std::atomic<int> found { -1 };
        const auto result = scanWithServer (tovi::test::fixtureBundle (fixture).getFullPathName(), found);

        EXPECT_TRUE (result.failed);
        EXPECT_EQ (result.end, ChildScanEnd::crashed);
        EXPECT_TRUE (result.types.isEmpty());
        EXPECT_EQ (found.load(), 0);
        EXPECT_FALSE (result.allowsInProcessFallback());
    }

    // The child-only crasher loads fine in this process: a retry here would
    // have found it, so the refusal above is what keeps it out.
    const auto inProcess = ToviCommon::InProcessScanFallback().scan (tovi::test::fixtureBundle ("ToviFixtureChildAbort").getFullPathName(), nullptr);
    // One type found here shows that the fixture itself loads; only the child crashes.
    EXPECT_EQ (inProcess.size(), 1);
    expectNoResultFileLeft();
}

TEST_F (OutOfProcessScannerTest, ReadsEachOutcomeOfAnEndedChild)
{
    // A description of A, a damaged DESC line, a description of B, a SUB count, DONE:2, then a
    // WARN line. Only A and B are kept.
    const auto done = descLineFor ("A", 1) + "\r\nDESC:<PLUGIN broken\r\n" + descLineFor ("B", 2) + "\r\nSUB:2\r\nDONE:2\r\nWARN:stall\r\n";
    // No DONE line, so the child counts as crashed, yet A is still reported.
    const auto unfinished = descLineFor ("A", 1) + "\r\nSUB:1\r\n";

    // Each row names a case file and the expected failed flag, ending, names and retry permission.
    // Only the child that exited by itself without a result allows the retry; a crash or an
    // unfinished file does not.
    const struct
    {
        const char* label;
        juce::String caseName;
        juce::String content;
        bool failed;
        ChildScanEnd end;
        juce::StringArray names;
        bool fallback;
    } cases[] = {
        { "complete, a damaged line skipped", "done.lines", done, false, ChildScanEnd::completed, { "A", "B" }, false },
        { "counts and DONE:0 only", "zero.lines", "SUB:3\r\nSUB:4\r\nDONE:0\r\n", false, ChildScanEnd::completed, {}, false },
        { "no DONE line", "unfinished.lines", unfinished, true, ChildScanEnd::crashed, { "A" }, false },
        { "empty file", "empty.lines", "", true, ChildScanEnd::crashed, {}, false },
        { "result file is a folder", "x.folder", "", true, ChildScanEnd::crashed, {}, false },
        { "killed by a signal", "x.segv", "", true, ChildScanEnd::crashed, {}, false },
        { "exited by itself", "x.exit3", "", true, ChildScanEnd::endedWithoutResult, {}, true },
    };

    const OutOfProcessScanner scanner (tovi::test::fakeScanChild(), {});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        std::atomic<int> found { -1 };
        const auto result = scanner.scan (caseFile (c.caseName, c.content).getFullPathName(), found, nullptr);

        EXPECT_EQ (result.failed, c.failed);
        EXPECT_EQ (result.end, c.end);
        EXPECT_EQ (namesOf (result), c.names);
        // found follows the number of kept names even when the scan failed, as the unfinished case
        // with A shows.
        EXPECT_EQ (found.load(), c.names.size());
        EXPECT_EQ (result.allowsInProcessFallback(), c.fallback);
    }

    // The folder that stood in for a result file is the only thing left.
    EXPECT_EQ (temporaryFolder.getNumberOfChildFiles (juce::File::findFiles, "tovi_svr_scan_*"), 0);
}

TEST_F (OutOfProcessScannerTest, KillsAChildThatRunsOutOfTime)
{
    // On a timeout, descriptions already in the result file are kept and the scan is not failed.
    // With no descriptions, or no file at all, the scan is failed and the retry is allowed.
    const struct
    {
        const char* label;
        juce::String caseName;
        juce::String content;
        bool failed;
        juce::StringArray names;
        bool fallback;
    } cases[] = {
        { "no result file", "x.hang", "", true, {}, true },
        { "result file with descriptions", "desc.hanglines", descLineFor ("A", 1) + "\r\nDESC:<PLUGIN\r\n", false, { "A" }, false },
        { "result file without descriptions", "nodesc.hanglines", "SUB:1\r\nDONE:1\r\n", true, {}, true },
    };

    OutOfProcessScanner::Limits limits;
    // 1.5 s keeps the hanging cases short; each one must run past this limit before it is killed.
    limits.childTimeoutMs = 1500;
    const OutOfProcessScanner scanner (tovi::test::fakeScanChild(), limits);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        std::atomic<int> found { -1 };
        const auto start = juce::Time::getMillisecondCounter();
        const auto result = scanner.scan (caseFile (c.caseName, c.content).getFullPathName(), found, nullptr);
        const auto elapsed = juce::Time::getMillisecondCounter() - start;

        // Strictly greater, because the kill comes only after the limit has passed.
        EXPECT_GT (elapsed, limits.childTimeoutMs);
        EXPECT_EQ (result.failed, c.failed);
        EXPECT_EQ (result.end, ChildScanEnd::timedOut);
        EXPECT_EQ (namesOf (result), c.names);
        EXPECT_EQ (found.load(), 0) << "this path leaves the count alone";
        EXPECT_EQ (result.allowsInProcessFallback(), c.fallback);
    }

    expectNoResultFileLeft();
}

TEST_F (OutOfProcessScannerTest, CancelKillsTheChildAndDropsItsResult)
{
    std::atomic<int> found { -1 };
    std::atomic<int> polls { 0 };
    const auto start = juce::Time::getMillisecondCounter();
    // The cancel callback returns true from its sixth call onward, so the child is killed after
    // about five polls.
    const auto result = OutOfProcessScanner (tovi::test::fakeScanChild(), {})
                            .scan (caseFile ("desc.hanglines", descLineFor ("A", 1) + "\r\nDONE:1\r\n").getFullPathName(),
                                   found,
                                   [&] { return ++polls > 5; });
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    // A cancel is not a failure, and the DONE result already written to the file is dropped.
    EXPECT_FALSE (result.failed);
    EXPECT_EQ (result.end, ChildScanEnd::cancelled);
    EXPECT_TRUE (result.types.isEmpty());
    EXPECT_EQ (found.load(), 0);
    // With a poll period of p ms the bound is 5100 + 5p ms, five polls passing before the sixth
    // cancels.
    EXPECT_LT (elapsed, 3100u + 5 * OutOfProcessScanner::kSvrScanChildPollMs + 2000);
    expectNoResultFileLeft();
}

TEST_F (OutOfProcessScannerTest, AnEndedChildIsReadEvenWhenCancelIsAlsoAsked)
{
    std::atomic<int> found { -1 };
    int asked = 0;
    // The first question takes long enough for the child to end; every later
    // answer would cancel, but the exit is looked at first.
    const auto result = OutOfProcessScanner (tovi::test::fakeScanChild(), {})
                            .scan (caseFile ("done.lines", descLineFor ("A", 1) + "\r\nDONE:1\r\n").getFullPathName(),
                                   found,
                                   [&]
                                   {
                                       // The first call sleeps a second and returns false; every
                                       // later call returns true.
                                       if (asked++ > 0)
                                           return true;

                                       juce::Thread::sleep (1000);
                                       return false;
                                   });

    // Completed rather than cancelled, because the child's exit is checked before the cancel
    // answer is acted on.
    EXPECT_EQ (result.end, ChildScanEnd::completed);
    EXPECT_EQ (namesOf (result), juce::StringArray { "A" });
    EXPECT_EQ (found.load(), 1);
    expectNoResultFileLeft();
}

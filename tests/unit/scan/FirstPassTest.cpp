/*
 * Tests FirstPass, which takes a list of plug-in files through an out-of-process scanner with an
 * in-process fallback and reports each file's start, progress, found types and failure to a
 * Listener. A Recorder turns each callback into one text line, so tests can compare both the order
 * and the wording of the reports. Real fixture bundles run through the server binary, and scripted
 * case files run through a fake scan child. The tests also cover the watchdog that gives up on a
 * hanging worker, the stop callback that ends a pass, a ThreadLaunch that refuses to start
 * workers, and that no child process is left once a pass is over.
 */
#include "scan/FirstPass.h"
#include "tests/unit/scan/ScanTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/types.h>
#include <unistd.h>

using ToviCommon::FirstPass;
using ToviCommon::InProcessScanFallback;
using ToviCommon::OutOfProcessScanner;

namespace
{

// Every report of a pass, in the order it came.
struct Recorder
{
    // Filled from the listener's lambdas, which capture this, so the Recorder must outlive every
    // pass that uses its listener.
    juce::StringArray events;

    FirstPass::Listener listener()
    {
        FirstPass::Listener l;
        // Each lambda formats its arguments as "kind i/n text", for example "start 1/3
        // ToviFixtureMulti" for the first of three files.
        l.fileStarted = [this] (int i, int n, const juce::String& stem) { add ("start", i, n, stem); };
        l.fileProgress = [this] (int i, int n, const juce::String& text) { add ("progress", i, n, text); };
        l.typeFound = [this] (int i, int n, const juce::String& text) { add ("type", i, n, text); };
        // Failures carry no index, so they become "failed stem path".
        l.fileFailed = [this] (const juce::String& stem, const juce::String& path) { events.add ("failed " + stem + " " + path); };
        return l;
    }

    void add (const char* kind, int i, int n, const juce::String& text)
    {
        events.add (juce::String (kind) + " " + juce::String (i) + "/" + juce::String (n) + " " + text);
    }

    // Matches the given text plus a space at the start, so a longer prefix such as "progress 3/3"
    // also works as a filter, as the check on the slow plug-in does.
    juce::StringArray ofKind (const juce::String& kind) const
    {
        juce::StringArray found;
        for (const auto& event : events)
            if (event.startsWith (kind + " "))
                found.add (event);
        return found;
    }
};

juce::String bundle (const char* name)
{
    return tovi::test::fixtureBundle (name).getFullPathName();
}

// The children of this process, any thread's; none once every scan worker
// has reaped its child.
int childProcessCount()
{
    int count = 0;
    // Each thread of the process has its own children file under /proc/self/task/<tid>, listing
    // child pids separated by blanks. Summing the token counts over all tasks gives every child of
    // the process.
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        count += juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), true).size();
    return count;
}

} // namespace

TEST (FirstPass, TextsOfTheProgressAndTheFoundTypes)
{
    // With a zero second argument the text carries as many dots as the third argument (one for 1,
    // five for 5). With 3 and 3 it reports three sub-plugins instead.
    EXPECT_EQ (FirstPass::statusText ("Foo", 0, 1), "Foo (processing.)");
    EXPECT_EQ (FirstPass::statusText ("Foo", 0, 5), "Foo (processing.....)");
    EXPECT_EQ (FirstPass::statusText ("Foo", 3, 3), "Foo (found 3 sub-plugins...)");
    EXPECT_EQ (FirstPass::typeText ("Foo", "Bar", 2, 3), "Foo~Bar.vst3 (2/3)");

    juce::StringArray files, shells;
    // Both the WaveShell-named file and the file under a waves folder go to shells. Each list
    // keeps the order of the input.
    FirstPass::split ({ "/a/Gain.vst3", "/a/WaveShell1-VST3 14.vst3", "/b/waves/x.vst3", "/c/Other.vst3" }, files, shells);
    EXPECT_EQ (files, juce::StringArray ("/a/Gain.vst3", "/c/Other.vst3"));
    EXPECT_EQ (shells, juce::StringArray ("/a/WaveShell1-VST3 14.vst3", "/b/waves/x.vst3"));
}

TEST (FirstPass, ScansEveryFileInAChildAndCountsWhatNoScanFinds)
{
    const juce::StringArray files { bundle ("ToviFixtureMulti"), bundle ("ToviFixtureScanFail"), bundle ("ToviFixtureSlow") };
    Recorder recorder;

    // The stop callback never asks to stop, and the shell list is expected back unchanged in
    // outcome.shellFiles.
    const auto outcome = FirstPass (OutOfProcessScanner (tovi::test::serverBinary(), {}), InProcessScanFallback(), {})
                             .run (files, { "/s/Shell.vst3" }, [] { return false; }, recorder.listener());

    juce::StringArray names;
    for (const auto& description : outcome.results)
        names.add (description.name);

    // Multi gives three types and Slow gives one. ScanFail adds no name and is counted once in
    // failedCount.
    EXPECT_EQ (names, juce::StringArray ("ToviMulti Alpha", "ToviMulti Beta", "ToviMulti Gamma", "ToviSlow"));
    EXPECT_EQ (outcome.failedCount, 1);
    EXPECT_FALSE (outcome.cancelled);
    EXPECT_EQ (outcome.shellFiles, juce::StringArray ("/s/Shell.vst3"));

    EXPECT_EQ (recorder.ofKind ("start"), juce::StringArray ("start 1/3 ToviFixtureMulti", "start 2/3 ToviFixtureScanFail",
                                                             "start 3/3 ToviFixtureSlow"));
    EXPECT_EQ (recorder.ofKind ("failed"), juce::StringArray ("failed ToviFixtureScanFail " + files[1]));
    // Index 0 is the first of Multi's three types. Index 3 comes after those three and is Slow's
    // only type, hence 1/1.
    EXPECT_EQ (recorder.ofKind ("type")[0], "type 1/3 ToviFixtureMulti~ToviMulti Alpha.vst3 (1/3)");
    EXPECT_EQ (recorder.ofKind ("type")[3], "type 3/3 ToviFixtureSlow~ToviSlow.vst3 (1/1)");

    // The slow plug-in's child runs long enough for the dots to count up.
    const auto slowProgress = recorder.ofKind ("progress 3/3");
    // At least two progress reports must exist before the second dot can be checked.
    ASSERT_GE (slowProgress.size(), 2);
    EXPECT_EQ (slowProgress[0], "progress 3/3 ToviFixtureSlow (processing.)");
    EXPECT_EQ (slowProgress[1], "progress 3/3 ToviFixtureSlow (processing..)");

    // Each file's progress follows its start.
    EXPECT_EQ (recorder.events.indexOf ("start 3/3 ToviFixtureSlow") + 1, recorder.events.indexOf (slowProgress[0]));
}

TEST (FirstPass, TheWatchdogGivesUpOnAHangingChildAndAStopEndsThePass)
{
    const auto work = tovi::test::tempHome().getChildFile ("first-pass");
    work.createDirectory();
    const auto hanging = work.getChildFile ("stuck.hang");
    hanging.replaceWithText ("");
    const auto good = work.getChildFile ("good.lines");
    // good.lines holds one description line for A followed by DONE:1.
    good.replaceWithText (tovi::test::descLineFor ("A", 1) + "\r\nDONE:1\r\n");

    std::atomic<bool> stop { false };
    Recorder recorder;
    FirstPass::Limits limits;
    // A 600 ms watchdog lets the pass give up on the hanging first file quickly.
    limits.watchdogMs = 600;

    const FirstPass pass (OutOfProcessScanner (tovi::test::fakeScanChild(), {}), InProcessScanFallback(), limits);
    const auto outcome = pass.run ({ hanging.getFullPathName(), good.getFullPathName() }, {},
                                   [&stop] { return stop.load(); }, recorder.listener());

    ASSERT_EQ (outcome.results.size(), 1);
    EXPECT_EQ (outcome.results[0].name, "A");
    EXPECT_EQ (outcome.failedCount, 0) << "an abandoned file counts for nothing";
    // Within the 600 ms watchdog, the hanging file produces no more than three progress reports
    // before the pass moves on.
    EXPECT_LE (recorder.ofKind ("progress 1/2").size(), 3);

    // The abandoned worker still runs its child; the stop ends it.
    stop = true;
    // stop is already true, so this second pass reports cancelled and keeps no results, even for a
    // file that scanned fine in the first pass.
    const auto second = pass.run ({ good.getFullPathName() }, {}, [&stop] { return stop.load(); }, recorder.listener());
    EXPECT_TRUE (second.cancelled);
    EXPECT_TRUE (second.results.isEmpty());

    // Polls every 20 ms for up to 10 s, until the abandoned worker's child and this pass's
    // children have all been reaped.
    for (int waited = 0; childProcessCount() > 0 && waited < 10000; waited += 20)
        juce::Thread::sleep (20);
    EXPECT_EQ (childProcessCount(), 0);
}

TEST (FirstPass, AFileWhoseWorkerCannotStartCountsAsFailedWithoutAFallback)
{
    const auto work = tovi::test::tempHome().getChildFile ("unlaunched");
    work.createDirectory();
    const auto good = work.getChildFile ("good.lines");
    good.replaceWithText (tovi::test::descLineFor ("A", 1) + "\r\nDONE:1\r\n");
    // A bundle that the in-process fallback would find: it must not be tried
    // for a file whose child scan never ran.
    const auto multi = bundle ("ToviFixtureMulti");

    struct Case
    {
        const char* name;
        std::vector<bool> launches; // whether each launch, in order, starts a thread
        juce::StringArray failed;
        juce::StringArray found;
    };

    // First case: the first launch is refused, so Multi fails with no in-process retry, while good
    // still scans to A. Second case: both launches are refused, so both files fail in input order.
    const Case cases[] = {
        { "the first of two refused", { false, true }, { "failed ToviFixtureMulti " + multi }, { "A" } },
        { "every launch refused", { false, false },
          { "failed ToviFixtureMulti " + multi, "failed good " + good.getFullPathName() }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto calls = std::make_shared<std::atomic<size_t>> (0);
        // The pass holds its own copy of the launcher, so the counter lives in a shared_ptr that
        // can still be read after the run. Any call beyond the scripted list is refused.
        const ToviCommon::ThreadLaunch launch = [calls, launches = c.launches] (std::function<void()> job)
        {
            const auto call = calls->fetch_add (1);
            // Only a scripted true reaches juce::Thread::launch, and its result is passed on, so a
            // real launch that fails also counts as refused.
            return call < launches.size() && launches[call] && juce::Thread::launch (std::move (job));
        };

        Recorder recorder;
        const FirstPass pass (OutOfProcessScanner (tovi::test::fakeScanChild(), {}), InProcessScanFallback(), {}, launch);
        const auto outcome = pass.run ({ multi, good.getFullPathName() }, {}, [] { return false; }, recorder.listener());

        juce::StringArray names;
        for (const auto& description : outcome.results)
            names.add (description.name);

        EXPECT_EQ (names, c.found);
        EXPECT_EQ (outcome.failedCount, c.failed.size());
        EXPECT_EQ (recorder.ofKind ("failed"), c.failed);
        EXPECT_FALSE (outcome.cancelled);
        // Exactly one launch per file: a file whose worker could not start is not given a second
        // attempt.
        EXPECT_EQ (calls->load(), 2u);
    }
}

#include "scan/InProcessScanFallback.h"
#include "tests/support/FixtureInstances.h"
#include "tests/unit/scan/ScanTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using ToviCommon::InProcessScanFallback;

namespace
{

// Lets the hanging fixture go once its release file exists. Every test that
// leaves a worker inside it releases it and waits for the workers to
// return, so that no thread is left inside a plug-in when the test process
// ends.
struct HeldPlugin
{
    juce::File releaseFile = tovi::test::tempHome().getChildFile ("release-hang");

    HeldPlugin()
    {
        releaseFile.deleteFile();
        enteredFile().deleteFile();
        setenv ("TOVI_FIXTURE_HANG_RELEASE", releaseFile.getFullPathName().toRawUTF8(), 1);
    }

    void release() const { releaseFile.create(); }

    // Created by the plug-in when a thread enters its hang.
    juce::File enteredFile() const { return releaseFile.withFileExtension ("entered"); }

    ~HeldPlugin()
    {
        release();
        while (InProcessScanFallback::runningWorkers() > 0)
            juce::Thread::sleep (10);
    }

    juce::String path() const { return tovi::test::fixtureBundle ("ToviFixtureHang").getFullPathName(); }
};

bool waitFor (const std::function<bool()>& condition, int limitMs = 20000)
{
    for (int waited = 0; ! condition() && waited < limitMs; waited += 10)
        juce::Thread::sleep (10);
    return condition();
}

InProcessScanFallback::Limits shortLimits (juce::uint32 firstWaitMs, juce::uint32 graceWaitMs,
                                           juce::uint32 moduleHoldMs = InProcessScanFallback::kSvrInProcessModuleHoldMs)
{
    InProcessScanFallback::Limits limits;
    limits.firstWaitMs = firstWaitMs;
    limits.graceWaitMs = graceWaitMs;
    limits.moduleHoldMs = moduleHoldMs;
    return limits;
}

} // namespace

TEST (InProcessScanFallback, FindsThePluginsOfABundle)
{
    const auto path = tovi::test::fixtureBundle ("ToviFixtureMulti").getFullPathName();
    const auto found = InProcessScanFallback().scan (path, [] { return false; });

    ASSERT_EQ (found.size(), 3);
    EXPECT_EQ (found[0].name, "ToviMulti Alpha");
    EXPECT_EQ (found[2].name, "ToviMulti Gamma");
    EXPECT_EQ (found[1].fileOrIdentifier, path);
}

TEST (InProcessScanFallback, ReturnsNothingForFilesWithoutPlugins)
{
    const auto emptyBundle = tovi::test::tempHome().getChildFile ("Empty.vst3");
    emptyBundle.createDirectory();
    const auto notAPlugin = tovi::test::tempHome().getChildFile ("notes.txt");
    notAPlugin.replaceWithText ("text");

    for (const auto& file : { emptyBundle, notAPlugin })
    {
        SCOPED_TRACE (file.getFullPathName());
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (InProcessScanFallback().scan (file.getFullPathName(), nullptr).isEmpty());
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u);
    }
}

TEST (InProcessScanFallback, AStopEndsTheFirstWaitButTheGraceStillCounts)
{
    const HeldPlugin held;
    std::atomic<bool> stop { false };

    // Stops at once, and frees the plug-in 1 s into the grace wait.
    juce::Thread::launch ([&] { juce::Thread::sleep (1000); held.release(); });

    const auto start = juce::Time::getMillisecondCounter();
    const auto found = InProcessScanFallback (shortLimits (60000, 20000)).scan (held.path(), [] { return true; });
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0].name, "ToviFixtureHang");
    EXPECT_LT (elapsed, 20000u);
}

TEST (InProcessScanFallback, AWorkerThatOutlastsBothWaitsIsAbandoned)
{
    const HeldPlugin held;
    int asked = 0;

    const auto start = juce::Time::getMillisecondCounter();
    const auto found = InProcessScanFallback (shortLimits (600, 400)).scan (held.path(), [&] { ++asked; return false; });
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    EXPECT_TRUE (found.isEmpty());
    EXPECT_GE (elapsed, 1000u);
    EXPECT_LT (elapsed, 5000u);
    EXPECT_GE (asked, 4) << "the stop test is asked at every poll of the first wait";
    // The abandoned worker still holds its formats: freeing it now must not crash.
}

TEST (InProcessScanFallback, AHangingWorkerDoesNotKeepPluginLoadsWaiting)
{
    const HeldPlugin held;
    std::atomic<bool> scanReturned { false };

    auto scan = std::thread ([&]
    {
        InProcessScanFallback (shortLimits (60000, 0, 300)).scan (held.path(), [] { return false; });
        scanReturned = true;
    });

    ASSERT_TRUE (waitFor ([&] { return held.enteredFile().exists(); })) << "the worker never entered the plug-in";

    // The load waits at most for the bounded hold, however long the worker hangs.
    EXPECT_NE (tovi::test::createFixture ("ToviFixtureGain"), nullptr);
    EXPECT_EQ (InProcessScanFallback::runningWorkers(), 1) << "the hanging worker is still inside the plug-in";
    EXPECT_FALSE (scanReturned.load());

    held.release();
    scan.join();
}

#include "platform/PluginModuleLock.h"
#include "scan/InProcessScanFallback.h"
#include "tests/unit/scan/ScanTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

using ToviCommon::InProcessScanFallback;

namespace
{

// Lets the hanging fixture go once its release file exists. Every test that
// leaves a worker inside it releases it and waits for the module lock, so
// that no thread is left inside a plug-in when the test process ends.
struct HeldPlugin
{
    juce::File releaseFile = tovi::test::tempHome().getChildFile ("release-hang");

    HeldPlugin() { setenv ("TOVI_FIXTURE_HANG_RELEASE", releaseFile.getFullPathName().toRawUTF8(), 1); }

    void release() const { releaseFile.create(); }

    ~HeldPlugin()
    {
        release();
        const std::lock_guard waitForWorkers (tovi::platform::pluginModuleLock());
    }

    juce::String path() const { return tovi::test::fixtureBundle ("ToviFixtureHang").getFullPathName(); }
};

InProcessScanFallback::Limits shortLimits (juce::uint32 firstWaitMs, juce::uint32 graceWaitMs)
{
    InProcessScanFallback::Limits limits;
    limits.firstWaitMs = firstWaitMs;
    limits.graceWaitMs = graceWaitMs;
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

// The scans that the window starts: the single-file scan and the user's full
// scan, with children of the real program, files in a temporary HOME.

#include "scan/PluginListCache.h"
#include "tests/support/FixturePaths.h"
#include "tests/unit/server/ScanWindow.h"
#include "tests/unit/server/ServerObjectTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace tovi::test;

constexpr int kScanLimitMs = 60000;

struct Window : ScanWindow
{
    juce::StringArray names() const
    {
        juce::StringArray found;
        for (const auto& description : catalogue.getTypes())
            found.add (description.name);
        found.sort (false);
        return found;
    }
};

juce::StringArray cachedNames()
{
    juce::KnownPluginList cached;
    if (const auto xml = juce::parseXML (ToviCommon::PluginListCache::cacheFile()))
        cached.recreateFromXml (*xml);

    juce::StringArray found;
    for (const auto& description : cached.getTypes())
        found.add (description.name);
    found.sort (false);
    return found;
}

juce::PluginDescription describedAs (const juce::String& name)
{
    juce::PluginDescription description;
    description.name = name;
    description.fileOrIdentifier = "/p/" + name + ".vst3";
    return description;
}

// Runs the message loop until every task posted before this call has run.
bool dispatchPostedTasks()
{
    auto ran = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([ran] { *ran = true; });
    return dispatchUntil ([ran] { return *ran; });
}

} // namespace

TEST (ScanCoordinator, ASingleFileScanAddsABundleFolderAndSavesTheCatalogue)
{
    Window window;
    window.scans.scanSingleFile (juce::File ("/nowhere/Missing.vst3"));
    EXPECT_TRUE (window.scanButton.isEnabled());

    const juce::StringArray multi { "ToviMulti Alpha", "ToviMulti Beta", "ToviMulti Gamma" };

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        window.scans.scanSingleFile (fixtureBundle ("ToviFixtureMulti"));
        EXPECT_FALSE (window.scanButton.isEnabled());
        EXPECT_EQ (window.scanButton.getButtonText(), "Scanning...");

        ASSERT_TRUE (dispatchUntil ([&] { return window.scanButton.isEnabled(); }, kScanLimitMs));
        EXPECT_EQ (window.scanButton.getButtonText(), "Scan Plugins");
        // A second scan of the same bundle replaces its entries.
        EXPECT_EQ (window.names(), multi);
        EXPECT_EQ (window.pluginCountLabel.getText(), "Plugins: 3");
        EXPECT_EQ (cachedNames(), multi);
    }
}

TEST (ScanCoordinator, TheUsersFullScanRebuildsTheCatalogueAndTheCache)
{
    const auto userFolder = tempHome().getChildFile (".vst3");
    userFolder.createDirectory();
    fixtureBundle ("ToviFixtureMulti").copyDirectoryTo (userFolder.getChildFile ("ToviFixtureMulti.vst3"));

    Window window;
    juce::PluginDescription stale;
    stale.name = "Stale";
    window.catalogue.addType (stale);

    window.scans.scanForPlugins();
    EXPECT_TRUE (window.scans.isFullScanUnfinished());
    window.scans.scanForPlugins(); // refused: one full scan at a time

    ASSERT_TRUE (dispatchUntil ([&] { return ! window.scans.isFullScanUnfinished(); }, kScanLimitMs));
    const juce::StringArray multi { "ToviMulti Alpha", "ToviMulti Beta", "ToviMulti Gamma" };
    EXPECT_EQ (window.names(), multi);
    EXPECT_EQ (cachedNames(), multi);
    EXPECT_TRUE (window.scanButton.isEnabled());
    EXPECT_EQ (window.pluginCountLabel.getText(), "Plugins: 3");
}

TEST (ScanCoordinator, AScanWhoseThreadCannotStartEndsAndKeepsTheCatalogueAndTheCache)
{
    Window window;
    window.catalogue.addType (describedAs ("Old"));
    ASSERT_TRUE (ToviCommon::PluginListCache::save (window.catalogue, ToviCommon::PluginListCache::Writer::shutdown));

    window.launch.setMode (ScriptedLaunch::Mode::refuse);
    window.scans.scanForPlugins();

    EXPECT_FALSE (window.scans.isFullScanUnfinished());
    EXPECT_TRUE (window.scanButton.isEnabled());
    EXPECT_EQ (window.names(), juce::StringArray ("Old"));
    EXPECT_EQ (cachedNames(), juce::StringArray ("Old"));
    EXPECT_EQ (window.pluginCountLabel.getText(), "Plugins: 1");

    // Nor does a single-file scan keep the button.
    window.scans.scanSingleFile (fixtureBundle ("ToviFixtureMulti"));
    EXPECT_TRUE (window.scanButton.isEnabled());
    EXPECT_EQ (window.scanButton.getButtonText(), "Scan Plugins");
    EXPECT_EQ (window.names(), juce::StringArray ("Old"));

    // The next full scan is not refused.
    window.launch.setMode (ScriptedLaunch::Mode::start);
    window.scans.scanForPlugins();
    EXPECT_TRUE (window.scans.isFullScanUnfinished());
    ASSERT_TRUE (dispatchUntil ([&] { return ! window.scans.isFullScanUnfinished(); }, kScanLimitMs));
    EXPECT_TRUE (window.scanButton.isEnabled());
}

TEST (ScanCoordinator, ASingleFileScanChosenDuringAFullScanIsRefused)
{
    Window window;

    // The full scan's first pass is held before it starts.
    window.launch.setMode (ScriptedLaunch::Mode::hold);
    window.scans.scanForPlugins();
    ASSERT_EQ (window.launch.heldCount(), 1);

    // A chooser left open meanwhile returns a file; were its scan to run, it
    // would have ended by the time the loop has run what it posted.
    window.launch.setMode (ScriptedLaunch::Mode::runInline);
    window.scans.scanSingleFile (fixtureBundle ("ToviFixtureMulti"));
    ASSERT_TRUE (dispatchPostedTasks());

    EXPECT_TRUE (window.scans.isFullScanUnfinished());
    EXPECT_FALSE (window.scanButton.isEnabled());
    EXPECT_TRUE (window.names().isEmpty());
    EXPECT_FALSE (ToviCommon::PluginListCache::cacheFile().exists()) << "a half-built catalogue was saved";

    window.launch.setMode (ScriptedLaunch::Mode::start);
    window.launch.releaseHeld();
    ASSERT_TRUE (dispatchUntil ([&] { return ! window.scans.isFullScanUnfinished(); }, kScanLimitMs));
    EXPECT_TRUE (window.scanButton.isEnabled());
}

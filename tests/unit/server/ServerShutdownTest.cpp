// The server object's destructor: its lines, the plug-in list it saves and
// the cache it must not spoil.

#include "scan/PluginListCache.h"
#include "tests/unit/server/ServerObjectTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace tovi::test;

const juce::StringArray kShutdownPrefixes { "[shutdown]", "[stopServer]" };

juce::StringArray shutdownLines (bool serverRunning)
{
    juce::StringArray lines { "[shutdown] ~ServerMainComponent ENTER", "[shutdown] stopTimer done" };

    if (serverRunning)
        lines.addArray (kStopLines);
    else
        lines.add (juce::String::fromUTF8 ("[stopServer] already stopped — skip"));

    lines.addArray ({ "[shutdown] stopServer done",
                      juce::String::fromUTF8 ("[shutdown] pluginList.xml saved — destructor body END (member destruction follows)"),
                      "[shutdown] C9 chain debounce shutdown (2nd layer)" });
    return lines;
}

juce::String cacheText()
{
    return readFile (ToviCommon::PluginListCache::cacheFile());
}

} // namespace

TEST (ServerShutdown, ARunningServerStopsInOrderAndSavesThePluginList)
{
    auto server = std::make_unique<ServerMainComponent>();
    ASSERT_TRUE (server->isServerRunning());
    server.reset();

    EXPECT_EQ (debugLogLinesStartingWith (kShutdownPrefixes), shutdownLines (true));

    const auto saved = juce::parseXML (ToviCommon::PluginListCache::cacheFile());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getTagName(), "KNOWNPLUGINS");

    // Only the lines before the logger was detached reach the framework log.
    const auto frameworkLog = readFile (frameworkLogFile());
    EXPECT_TRUE (frameworkLog.contains ("[SRV] [shutdown] ~ServerMainComponent ENTER"));
    EXPECT_FALSE (frameworkLog.contains ("[shutdown] stopTimer done"));
}

TEST (ServerShutdown, AStoppedServerSkipsTheStop)
{
    auto server = std::make_unique<ServerMainComponent>();
    server->stopServer();
    server.reset();

    const auto lines = debugLogLinesStartingWith (kShutdownPrefixes);

    // The stop's own lines come first, then the shut-down with its skip line.
    ASSERT_EQ (lines.size(), 7 + shutdownLines (false).size());
    juce::StringArray tail;
    for (int i = 7; i < lines.size(); ++i)
        tail.add (lines[i]);
    EXPECT_EQ (tail, shutdownLines (false));
}

TEST (ServerShutdown, AnUnfinishedFullScanKeepsTheCacheAsItWas)
{
    const auto cache = ToviCommon::PluginListCache::cacheFile();
    ASSERT_TRUE (cache.getParentDirectory().createDirectory().wasOk());
    const juce::String goodCache = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KNOWNPLUGINS><BLACKLISTED id=\"kept\"/></KNOWNPLUGINS>\n";
    ASSERT_TRUE (cache.replaceWithText (goodCache));
    const auto before = cacheText();

    // A client's full scan has emptied the catalogue; nothing is installed,
    // but its end has not reached the message thread yet.
    auto server = std::make_unique<ServerMainComponent>();
    server->scans().scanForPluginsRemote (0);
    ASSERT_TRUE (server->isScanRunning());
    server.reset();

    EXPECT_EQ (cacheText(), before);
    EXPECT_EQ (countDebugLogLinesStartingWith (juce::String::fromUTF8 ("[shutdown] WARN: plug-in scan unfinished — pluginList.xml kept")), 1);
    EXPECT_EQ (countDebugLogLinesStartingWith ("[shutdown] pluginList.xml saved"), 0);
    EXPECT_EQ (countDebugLogLinesStartingWith ("[shutdown] C9 chain debounce shutdown (2nd layer)"), 1);
}

TEST (ServerShutdown, AReadOnlyDocumentsFolderOnlyWarns)
{
    // A file where the plug-in list's folder should be makes both the folder
    // and the save fail.
    ASSERT_TRUE (documentsFolder().getChildFile ("ToviServer").create().wasOk());

    auto server = std::make_unique<ServerMainComponent>();
    server.reset();

    EXPECT_EQ (countDebugLogLinesStartingWith ("WARN: Failed to create ToviServer directory for plugin list"), 1);
    EXPECT_EQ (countDebugLogLinesStartingWith ("[shutdown] WARN: Failed to save pluginList.xml"), 1);
    EXPECT_EQ (countDebugLogLinesStartingWith ("[shutdown] C9 chain debounce shutdown (2nd layer)"), 1);
}

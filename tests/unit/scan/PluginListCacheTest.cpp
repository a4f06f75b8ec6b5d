/*
 * Exercises PluginListCache, which saves a JUCE KnownPluginList as XML to
 * ToviServer/pluginList.xml in the documents folder and reads it back at startup. Each test
 * installs a capturing logger so the exact log lines can be compared, and helpers build
 * descriptions and write raw cache text. save writes the catalogue in its shown, newest-first
 * order with CRLF line ends, and reading restores the adding order. A later duplicate replaces its
 * entry in place, and unreadable files give an empty catalogue without a log line. Each Writer
 * value selects its own failure texts. readAtStartup reports noCacheFile only when no plain file
 * is at the cache path.
 */
#include "platform/PluginModuleLock.h"
#include "scan/PluginListCache.h"
#include "tests/support/FixturePaths.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <mutex>

using ToviCommon::PluginListCache;
using tovi::test::documentsFolder;
using tovi::test::readFile;
using Writer = PluginListCache::Writer;

namespace
{

// Captures the framework logger's copies of server-log lines.
struct CapturingLogger final : juce::Logger
{
    // Lines are kept in arrival order with repeats, so tests can compare the whole sequence.
    juce::StringArray lines;
    void logMessage (const juce::String& message) override { lines.add (message); }
};

// Built independently of PluginListCache::cacheFile, so the first test can check the library's
// path against this expectation.
juce::File cacheFolder() { return documentsFolder().getChildFile ("ToviServer"); }
juce::File cacheFile() { return cacheFolder().getChildFile ("pluginList.xml"); }

// Identity follows from the name: the file is /plugins/<name>.vst3 and uniqueId is the name's
// hash, so different names make separate entries while the version can vary on its own.
juce::PluginDescription describe (const juce::String& name, const juce::String& version = "1.0")
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST3";
    d.category = "Fx";
    d.manufacturerName = "Tovi";
    d.version = version;
    d.fileOrIdentifier = "/plugins/" + name + ".vst3";
    d.uniqueId = (int) name.hashCode();
    d.deprecatedUid = 7;
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    return d;
}

// Pairs name with version, so tests see both the order and which duplicate survived, e.g. "One
// 3.0".
juce::StringArray namesOf (const juce::KnownPluginList& list)
{
    juce::StringArray names;
    for (const auto& d : list.getTypes())
        names.add (d.name + " " + d.version);
    return names;
}

// An ASSERT in a void helper returns only from the helper and the calling test keeps running, so a
// failure here also shows up as a later mismatch.
void writeCache (const juce::String& text)
{
    ASSERT_TRUE (cacheFolder().createDirectory().wasOk());
    ASSERT_TRUE (cacheFile().replaceWithText (text));
}

struct PluginListCacheTest : testing::Test
{
    CapturingLogger logger;
    // JUCE keeps only a raw pointer to the logger; TearDown clears it before the fixture member is
    // destroyed.
    void SetUp() override { juce::Logger::setCurrentLogger (&logger); }
    void TearDown() override { juce::Logger::setCurrentLogger (nullptr); }
};

} // namespace

TEST_F (PluginListCacheTest, TheCacheFileIsInDocumentsToviServer)
{
    EXPECT_EQ (PluginListCache::cacheFile(), cacheFile());
}

TEST_F (PluginListCacheTest, SaveWritesNewestFirstAndReadingBackRestoresTheAddingOrder)
{
    juce::KnownPluginList catalogue;
    for (const auto* name : { "D1", "D2", "D3" })
        catalogue.addType (describe (name));
    // addType shows the newest entry first, so the catalogue already reads D3, D2, D1 before
    // saving.
    ASSERT_EQ (namesOf (catalogue), (juce::StringArray { "D3 1.0", "D2 1.0", "D1 1.0" }));

    EXPECT_TRUE (PluginListCache::save (catalogue, Writer::firstPassLocal));
    // A successful save by any writer but shutdown logs nothing.
    EXPECT_TRUE (logger.lines.isEmpty()) << logger.lines.joinIntoString ("\n");

    const auto text = readFile (cacheFile());
    // The XML header is followed by a blank line and every line ends in CRLF; the next check
    // removes all CRLF pairs and finds no lone LF.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS>\r\n")) << text;
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_LT (text.indexOf ("name=\"D3\""), text.indexOf ("name=\"D2\""));
    EXPECT_LT (text.indexOf ("name=\"D2\""), text.indexOf ("name=\"D1\""));
    // The temporary file has been renamed over the cache file.
    EXPECT_EQ (cacheFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    juce::KnownPluginList reread;
    EXPECT_EQ (PluginListCache::readAtStartup (reread), PluginListCache::StartupRead::read);
    // The file holds D3, D2, D1, and the reread catalogue shows the reverse, D1, D2, D3, which was
    // the adding order.
    EXPECT_EQ (namesOf (reread), (juce::StringArray { "D1 1.0", "D2 1.0", "D3 1.0" }));
    EXPECT_TRUE (logger.lines.isEmpty());
}

TEST_F (PluginListCacheTest, RealFixtureDescriptionsSurviveTheRoundTrip)
{
    juce::OwnedArray<juce::PluginDescription> scanned;
    {
        // The lock is held only while the VST3 format loads the fixture modules, not for the file
        // work after it.
        std::lock_guard<std::recursive_mutex> guard (tovi::platform::pluginModuleLock());
        juce::VST3PluginFormat vst3;
        for (const auto* name : { "ToviFixtureGain", "ToviFixtureThrower" })
            vst3.findAllTypesForFile (scanned, tovi::test::fixtureBundle (name).getFullPathName());
    }
    ASSERT_EQ (scanned.size(), 2);

    juce::KnownPluginList catalogue;
    for (auto* d : scanned)
        catalogue.addType (*d);
    ASSERT_TRUE (PluginListCache::save (catalogue, Writer::singleFileScan));

    juce::KnownPluginList reread;
    PluginListCache::readAtStartup (reread);
    const auto types = reread.getTypes();

    ASSERT_EQ (types.size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE (types[i].createXml()->isEquivalentTo (scanned[i]->createXml().get(), false)) << i;
}

TEST_F (PluginListCacheTest, ALaterDuplicateReplacesItsEntryInPlace)
{
    // Entries one and three share file, unique id and uid, so the later one replaces the first;
    // entry four has another uid.
    writeCache (R"(<?xml version="1.0" encoding="UTF-8"?>
<KNOWNPLUGINS>
  <PLUGIN name="One" format="VST3" manufacturer="Tovi" version="1.0" file="/p/One.vst3" uniqueId="11111111" uid="a1"/>
  <PLUGIN name="Two" format="VST3" manufacturer="Tovi" version="1.0" file="/p/Two.vst3" uniqueId="22222222" uid="a2"/>
  <PLUGIN name="One" format="VST3" manufacturer="Tovi" version="2.0" file="/p/One.vst3" uniqueId="11111111" uid="a1"/>
  <PLUGIN name="One" format="VST3" manufacturer="Tovi" version="3.0" file="/p/One.vst3" uniqueId="11111111" uid="b1"/>
</KNOWNPLUGINS>
)");

    juce::KnownPluginList catalogue;
    PluginListCache::readAtStartup (catalogue);

    // The fourth differs in its deprecated id: a plug-in of its own.
    EXPECT_EQ (namesOf (catalogue), (juce::StringArray { "One 3.0", "Two 1.0", "One 2.0" }));
}

TEST_F (PluginListCacheTest, TheRootNameIsMatchedWithoutLetterCaseAndExcludedIdsComeBack)
{
    // A lower-case root is still accepted, and BLACKLISTED ids go to the excluded list.
    writeCache (R"(<?xml version="1.0" encoding="UTF-8"?>
<knownplugins>
  <PLUGIN name="One" format="VST3" version="1.0" file="/p/One.vst3" uniqueId="1" uid="1"/>
  <BLACKLISTED id="/p/Bad.vst3"/>
</knownplugins>
)");

    juce::KnownPluginList catalogue;
    EXPECT_EQ (PluginListCache::readAtStartup (catalogue), PluginListCache::StartupRead::read);
    EXPECT_EQ (namesOf (catalogue), (juce::StringArray { "One 1.0" }));
    EXPECT_EQ (catalogue.getBlacklistedFiles(), (juce::StringArray { "/p/Bad.vst3" }));

    ASSERT_TRUE (PluginListCache::save (catalogue, Writer::firstPassRemote));
    // Save writes the excluded id back, so it persists across runs.
    EXPECT_TRUE (readFile (cacheFile()).contains ("<BLACKLISTED id=\"/p/Bad.vst3\"/>"));
}

TEST_F (PluginListCacheTest, AnUnreadableCacheGivesAnEmptyCatalogueSilentlyAndNoFirstRunScan)
{
    // Empty, truncated, non-XML, and XML with another root element: each reports read, not
    // noCacheFile, with zero types.
    const char* contents[] = {
        "",
        "<KNOWNPLUGINS><PLUGIN name=\"One\"",
        "not xml at all",
        "<?xml version=\"1.0\"?>\r\n<PLUGINLIST>\r\n  <PLUGIN name=\"One\" format=\"VST3\" file=\"/p/One.vst3\" uniqueId=\"1\"/>\r\n</PLUGINLIST>\r\n",
    };

    for (const auto* text : contents)
    {
        writeCache (text);
        juce::KnownPluginList catalogue;
        EXPECT_EQ (PluginListCache::readAtStartup (catalogue), PluginListCache::StartupRead::read) << text;
        EXPECT_EQ (catalogue.getNumTypes(), 0) << text;
    }

    EXPECT_TRUE (logger.lines.isEmpty()) << logger.lines.joinIntoString ("\n");
}

TEST_F (PluginListCacheTest, AMissingCacheOrAFolderOfItsNameAsksForTheFirstRunScan)
{
    // Every log line carries the "[SRV] " prefix; the text holds a non-ASCII dash, so it is built
    // from UTF-8 to match.
    const juce::String line = "[SRV] " + juce::String::fromUTF8 ("[AUTO SCAN] No cache found — will start first-run scan");
    juce::KnownPluginList catalogue;
    catalogue.addType (describe ("Kept"));

    // A missing file leaves the catalogue untouched: the pre-added Kept entry survives both calls.
    EXPECT_EQ (PluginListCache::readAtStartup (catalogue), PluginListCache::StartupRead::noCacheFile);

    // A folder at the cache path also counts as no cache and logs the same line again.
    ASSERT_TRUE (cacheFile().createDirectory().wasOk());
    EXPECT_EQ (PluginListCache::readAtStartup (catalogue), PluginListCache::StartupRead::noCacheFile);

    EXPECT_EQ (logger.lines, (juce::StringArray { line, line }));
    EXPECT_EQ (catalogue.getNumTypes(), 1);
}

TEST_F (PluginListCacheTest, SavingAnEmptyCatalogueStillReplacesTheFile)
{
    juce::KnownPluginList catalogue;
    catalogue.addType (describe ("D1"));
    ASSERT_TRUE (PluginListCache::save (catalogue, Writer::singleFileScan));

    catalogue.clear();
    // An empty catalogue still replaces the file with one that has no PLUGIN elements, and
    // rereading it reports read.
    EXPECT_TRUE (PluginListCache::save (catalogue, Writer::singleFileScan));
    EXPECT_FALSE (readFile (cacheFile()).contains ("<PLUGIN"));

    juce::KnownPluginList reread;
    EXPECT_EQ (PluginListCache::readAtStartup (reread), PluginListCache::StartupRead::read);
    EXPECT_EQ (reread.getNumTypes(), 0);
}

TEST_F (PluginListCacheTest, OnlyTheShutdownWriterLogsItsSuccess)
{
    juce::KnownPluginList catalogue;
    catalogue.addType (describe ("D1"));

    // The shutdown writer is the only one whose success writes a log line.
    EXPECT_TRUE (PluginListCache::save (catalogue, Writer::shutdown));

    EXPECT_EQ (logger.lines, (juce::StringArray {
        "[SRV] " + juce::String::fromUTF8 ("[shutdown] pluginList.xml saved — destructor body END (member destruction follows)") }));
    EXPECT_TRUE (readFile (cacheFile()).contains ("name=\"D1\""));
}

namespace
{

// One row per Writer value: the log text for a folder that cannot be made, the text for a failed
// save, and whether the cache path is appended to the save text.
struct WriterCase
{
    Writer writer;
    const char* folderText;
    const char* saveText;
    bool withPath;
};

const WriterCase writerCases[] = {
    { Writer::firstPassRemote, "WARN: Failed to create cache directory (Phase 1)",
      "WARN: Failed to save plugin cache (Phase 1): ", true },
    { Writer::firstPassLocal, "WARN: Failed to create cache directory",
      "WARN: Failed to save plugin cache: ", true },
    { Writer::shellPassRemote, "WARN: Failed to create cache directory (WaveShell final)",
      "WARN: Failed to save plugin cache (WaveShell final): ", true },
    { Writer::shellPassLocal, "WARN: Failed to create cache directory (WaveShell)",
      "WARN: Failed to save plugin cache (WaveShell): ", true },
    { Writer::singleFileScan, "WARN: Failed to create cache directory (OOP)",
      "WARN: Failed to save plugin cache (single scan): ", true },
    { Writer::shutdown, "WARN: Failed to create ToviServer directory for plugin list",
      "[shutdown] WARN: Failed to save pluginList.xml", false },
};

// E.g. firstPassLocal gives "[SRV] WARN: Failed to save plugin cache: " followed by the full cache
// path; shutdown's text has no path.
juce::String saveLine (const WriterCase& c)
{
    return "[SRV] " + juce::String (c.saveText) + (c.withPath ? cacheFile().getFullPathName() : juce::String());
}

} // namespace

TEST_F (PluginListCacheTest, EachWriterLogsItsOwnTextsWhenTheFolderCannotBeMade)
{
    // A file where the folder should be: the folder cannot be made, and the write then fails too.
    ASSERT_TRUE (cacheFolder().replaceWithText ("in the way"));
    juce::KnownPluginList catalogue;
    catalogue.addType (describe ("D1"));

    for (const auto& c : writerCases)
    {
        logger.lines.clear();
        // Each writer returns false and logs its folder text, then its save text, in that order.
        EXPECT_FALSE (PluginListCache::save (catalogue, c.writer));
        EXPECT_EQ (logger.lines, (juce::StringArray { "[SRV] " + juce::String (c.folderText), saveLine (c) })) << c.saveText;
    }

    // The blocking file keeps its text, so no failing save wrote over it.
    EXPECT_EQ (readFile (cacheFolder()), "in the way");
}

TEST_F (PluginListCacheTest, AFailedWriteLogsOnlyTheSaveTextAndLeavesNoTemporaryFile)
{
    // A folder that holds something, where the file should be, cannot be replaced.
    ASSERT_TRUE (cacheFile().getChildFile ("keep").create().wasOk());
    juce::KnownPluginList catalogue;
    catalogue.addType (describe ("D1"));

    // Rows one and five are firstPassLocal and shutdown, one with the path appended and one
    // without.
    for (const auto& c : { writerCases[1], writerCases[5] })
    {
        logger.lines.clear();
        EXPECT_FALSE (PluginListCache::save (catalogue, c.writer));
        // The folder exists here, so only the save text is logged.
        EXPECT_EQ (logger.lines, (juce::StringArray { saveLine (c) }));
    }

    // Only the blocking folder remains, so no temporary file is left behind after the failed
    // write.
    EXPECT_EQ (cacheFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (PluginListCacheTest, DeletingTheCacheLeavesAFolderOfItsNameAlone)
{
    writeCache ("<KNOWNPLUGINS/>");
    // deleteCacheFile removes a plain file but leaves a directory at the same path in place.
    PluginListCache::deleteCacheFile();
    EXPECT_FALSE (cacheFile().exists());

    ASSERT_TRUE (cacheFile().createDirectory().wasOk());
    PluginListCache::deleteCacheFile();
    EXPECT_TRUE (cacheFile().isDirectory());
}

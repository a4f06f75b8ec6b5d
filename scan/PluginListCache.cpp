/*
 * Maps each writer to its log texts, then saves, reads and deletes the one cache file, whose path
 * cacheFile computes afresh on each call. save and readAtStartup go through the framework's XML
 * form of the catalogue, while deleteCacheFile removes only a plain file. Nothing here keeps state
 * between calls, so the three operations share only the file on disk.
 */
#include "scan/PluginListCache.h"

#include "diagnostics/ServerLog.h"

namespace ToviCommon
{

namespace
{

struct WriterTexts
{
    const char* folderFailed;
    const char* saveFailed;
    // Whether the save-failure text is followed by the cache file's full path; only the shut-down
    // texts go without it.
    bool withPath;
};

WriterTexts textsOf (PluginListCache::Writer writer)
{
    using Writer = PluginListCache::Writer;

    // Every writer but shutdown returns from its own case; shutdown breaks out and takes the texts
    // after the switch, as would any value outside the enumeration.
    switch (writer)
    {
        case Writer::firstPassRemote:
            return { "WARN: Failed to create cache directory (Phase 1)",
                     "WARN: Failed to save plugin cache (Phase 1): ", true };
        case Writer::firstPassLocal:
            return { "WARN: Failed to create cache directory",
                     "WARN: Failed to save plugin cache: ", true };
        case Writer::shellPassRemote:
            return { "WARN: Failed to create cache directory (WaveShell final)",
                     "WARN: Failed to save plugin cache (WaveShell final): ", true };
        case Writer::shellPassLocal:
            return { "WARN: Failed to create cache directory (WaveShell)",
                     "WARN: Failed to save plugin cache (WaveShell): ", true };
        case Writer::singleFileScan:
            return { "WARN: Failed to create cache directory (OOP)",
                     "WARN: Failed to save plugin cache (single scan): ", true };
        case Writer::shutdown:
            break;
    }

    return { "WARN: Failed to create ToviServer directory for plugin list",
             "[shutdown] WARN: Failed to save pluginList.xml", false };
}

} // namespace

juce::File PluginListCache::cacheFile()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("ToviServer")
        .getChildFile ("pluginList.xml");
}

bool PluginListCache::save (const juce::KnownPluginList& catalogue, Writer writer)
{
    const auto texts = textsOf (writer);
    const auto file = cacheFile();
    const auto folder = file.getParentDirectory();

    // The write is tried even when the folder could not be made: it then
    // fails and is logged as well.
    if (folder.createDirectory().failed() && ! folder.isDirectory())
        toviServerLog (texts.folderFailed);

    // XmlElement::writeTo writes a temporary file beside the target (flushed
    // to disk) and renames it over the target only when it is complete.
    const auto xml = catalogue.createXml();
    // A null XML counts as an unwritten file, so it is logged with the save-failure text just like
    // a failed writeTo.
    const bool written = xml != nullptr && xml->writeTo (file);

    // For example, a failed singleFileScan save logs "WARN: Failed to save plugin cache (single
    // scan): " followed by the full cache path, while shutdown logs its text with nothing after
    // it.
    if (! written)
        toviServerLog (juce::String (texts.saveFailed) + (texts.withPath ? file.getFullPathName() : juce::String()));
    else if (writer == Writer::shutdown)
        toviServerLog (juce::String::fromUTF8 ("[shutdown] pluginList.xml saved — destructor body END (member destruction follows)"));

    return written;
}

PluginListCache::StartupRead PluginListCache::readAtStartup (juce::KnownPluginList& catalogue)
{
    const auto file = cacheFile();

    // A folder at the cache path also fails existsAsFile, so it is reported as no cache and the
    // first-run scan follows.
    if (! file.existsAsFile())
    {
        toviServerLog (juce::String::fromUTF8 ("[AUTO SCAN] No cache found — will start first-run scan"));
        return StartupRead::noCacheFile;
    }

    // recreateFromXml clears the catalogue and accepts only a root named
    // KNOWNPLUGINS, in any letter case.
    if (const auto xml = juce::parseXML (file))
        catalogue.recreateFromXml (*xml);

    // When parseXML yields nothing, recreateFromXml is skipped and the catalogue keeps whatever it
    // held before this call; read is still returned.
    return StartupRead::read;
}

void PluginListCache::deleteCacheFile()
{
    const auto file = cacheFile();

    // existsAsFile keeps a folder of that name from being deleted, and the result of deleteFile is
    // dropped.
    if (file.existsAsFile())
        file.deleteFile();
}

} // namespace ToviCommon

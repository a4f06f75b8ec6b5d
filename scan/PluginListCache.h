#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ToviCommon
{

// The plug-in list cache: Documents/ToviServer/pluginList.xml, the framework's
// known-plug-in-list XML (root "KNOWNPLUGINS"), which keeps the server's
// catalogue between runs. The catalogue itself is a juce::KnownPluginList
// that only the message thread changes; other threads read it through
// getTypes and getNumTypes, which take the list's own lock.
class PluginListCache
{
public:
    PluginListCache() = delete;

    // Who saves. Each writer has its own two log texts for a folder that
    // cannot be created and a file that cannot be written.
    enum class Writer
    {
        firstPassRemote,
        firstPassLocal,
        shellPassRemote,
        shellPassLocal,
        singleFileScan,
        shutdown
    };

    enum class StartupRead
    {
        noCacheFile,  // missing, or a folder has its name: the caller posts the first-run scan
        read          // the catalogue holds what the file held (nothing when it was unreadable)
    };

    // The cache file in the current user's Documents folder. Any thread.
    static juce::File cacheFile();

    // Message thread. Writes the whole catalogue to the cache file through a
    // temporary file beside it that then replaces it, so a failed save leaves
    // the previous file whole. Failures are logged with the writer's texts
    // and nothing is retried; only the shut-down writer logs its success.
    // Returns whether the file was written.
    static bool save (const juce::KnownPluginList& catalogue, Writer writer);

    // Message thread, once, from the server object's constructor. Without a
    // cache file, logs "[AUTO SCAN] No cache found — will start first-run
    // scan" and leaves the catalogue alone. Otherwise rebuilds the catalogue
    // from the file, in file order, so that each description goes to the
    // front as it is added; a malformed file or another root element leaves
    // it empty, silently and without a first-run scan.
    static StartupRead readAtStartup (juce::KnownPluginList& catalogue);

    // The local full scan's thread, before it enumerates: deletes the cache
    // file when it exists as a file (a folder of that name stays). The
    // outcome is not reported.
    static void deleteCacheFile();
};

} // namespace ToviCommon

#pragma once

#include <juce_core/juce_core.h>

namespace ToviCommon
{

// Finds the plug-in files a full scan walks, and tells the shell files apart:
// bundles of the vendor Waves whose one shared "WaveShell" executable stands
// for many plug-ins, which the full scans keep out of the child-process pass.
// Stateless; every operation may be called on any thread and only reads the
// file system. Missing, unreadable folders and broken links yield nothing.
class PluginScanner
{
public:
    PluginScanner() = delete;

    // Every ".vst3" and then every ".component" file or bundle under the
    // search folders, each path once, at its first position: matches in
    // folder order and, within a folder, in directory-listing order (a folder
    // before its contents), never sorted. Despite the name it returns both
    // kinds.
    static juce::StringArray enumerateAllVST3Paths();

    // Whether the full path names a shell file: its stem contains
    // "WaveShell"; or a file directly in the bundle's binary folder
    // (Contents/MacOS, or this platform's Contents/<arch>-linux) is a link to
    // a path containing "WaveShell" or has "WaveShell" in its stem; or else
    // the path contains "/Waves/" or "\Waves\". Letter case is ignored.
    static bool isWavesPlugin (const juce::String& path);

    // The folders enumerateAllVST3Paths searches, in order, duplicates kept:
    // the system VST3 folder, the user's (when it exists), both "Waves Audio"
    // subfolders (the user's when it exists), every direct subfolder of the
    // system VST3 folder, the system and the user's (when it exists)
    // Components folders, then this platform's own VST3 folders. The user's
    // folders are under the home folder ($HOME).
    static juce::Array<juce::File> searchFolders();

    // The two passes of enumerateAllVST3Paths over the given folders. Each
    // folder is searched at any depth, following symbolic links except those
    // that lead back into the branch being searched.
    static juce::StringArray findPluginPaths (const juce::Array<juce::File>& folders);
};

} // namespace ToviCommon

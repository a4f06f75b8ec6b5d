/*
 * Builds the ordered folder list, walks each folder with a recursive search that checks for
 * cycles, and classifies shell bundles by name, by the contents of the binary folder, or by path.
 * collectMatches keeps a branch stack of canonical folder paths that is shared down one recursion.
 * findPluginPaths gives each top folder a fresh stack but a single result array, so a path found
 * under an earlier folder keeps its first position.
 */
#include "scan/PluginScanner.h"

#include "platform/PluginFolders.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace ToviCommon
{

namespace
{

constexpr const char* systemVst3Path = "/Library/Audio/Plug-Ins/VST3";
constexpr const char* systemComponentsPath = "/Library/Audio/Plug-Ins/Components";
constexpr const char* wavesFolderName = "Waves Audio";
constexpr const char* shellMarker = "WaveShell";

juce::File homeFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// The real path of a folder, all links resolved: what tells a link back into
// the current branch from a link elsewhere. Empty when the folder is gone.
std::string folderIdentity (const juce::File& folder)
{
    // The error_code overload of canonical reports a missing folder or a broken link through error
    // instead of throwing.
    std::error_code error;
    const auto real = std::filesystem::canonical (folder.getFullPathName().toStdString(), error);
    return error ? std::string() : real.string();
}

// Depth-first, a folder's own entry before its contents, like the framework's
// recursive search; but a link to one of the folders being searched (a
// cycle) is listed and not entered, where the framework would recurse until
// the path is too long.
void collectMatches (const juce::File& folder, const juce::String& pattern,
                     juce::StringArray& found, std::vector<std::string>& branch)
{
    auto identity = folderIdentity (folder);
    // A folder already on the branch stack is skipped, but its entry was already matched by the
    // parent's loop. For example, a link VST3/loop pointing back at VST3 resolves to VST3's
    // identity and is listed but not entered.
    if (identity.empty() || std::find (branch.begin(), branch.end(), identity) != branch.end())
        return;

    // Pushed before listing and popped after, so only ancestors of the current folder count as a
    // cycle. The same folder reached by two separate routes is searched twice, and
    // addIfNotAlreadyThere drops the repeats.
    branch.push_back (std::move (identity));

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto& file = entry.getFile();

        // exists is false for a broken link, so such an entry is neither matched nor followed.
        if (! file.exists())
            continue;

        // The wildcard match ignores letter case but the duplicate check does not. A matching
        // bundle is still entered below, so a bundle nested inside it is listed too.
        if (file.getFileName().matchesWildcard (pattern, true))
            found.addIfNotAlreadyThere (file.getFullPathName(), false);

        if (entry.isDirectory())
            collectMatches (file, pattern, found, branch);
    }

    branch.pop_back();
}

bool binaryFolderNamesShell (const juce::File& binaryFolder)
{
    if (! binaryFolder.isDirectory())
        return false;

    for (const auto& file : binaryFolder.findChildFiles (juce::File::findFiles, false, "*"))
    {
        // A link is judged by its target's full path and any other file by its own stem; only
        // files directly in the folder count, not subfolders.
        if (file.isSymbolicLink() && file.getLinkedTarget().getFullPathName().containsIgnoreCase (shellMarker))
            return true;

        if (file.getFileNameWithoutExtension().containsIgnoreCase (shellMarker))
            return true;
    }

    return false;
}

} // namespace

juce::Array<juce::File> PluginScanner::searchFolders()
{
    const auto userVst3 = homeFolder().getChildFile ("Library/Audio/Plug-Ins/VST3");
    const auto userComponents = homeFolder().getChildFile ("Library/Audio/Plug-Ins/Components");
    const juce::File systemVst3Folder (systemVst3Path);

    juce::Array<juce::File> folders;
    folders.add (systemVst3Folder);

    if (userVst3.isDirectory())
        folders.add (userVst3);

    // Added without checking that it exists; a missing folder yields nothing in collectMatches.
    // When it is present, the subfolder loop lists it again, so its bundles are searched twice but
    // recorded once.
    folders.add (systemVst3Folder.getChildFile (wavesFolderName));

    if (userVst3.getChildFile (wavesFolderName).isDirectory())
        folders.add (userVst3.getChildFile (wavesFolderName));

    for (const auto& entry : juce::RangedDirectoryIterator (systemVst3Folder, false, "*", juce::File::findDirectories))
        folders.add (entry.getFile());

    folders.add (juce::File (systemComponentsPath));

    if (userComponents.isDirectory())
        folders.add (userComponents);

    folders.addArray (tovi::platform::nativeVst3Folders());
    return folders;
}

juce::StringArray PluginScanner::findPluginPaths (const juce::Array<juce::File>& folders)
{
    juce::StringArray found;

    // The pattern loop is outside the folder loop, so every .vst3 path comes before any .component
    // path: A.vst3 from the last folder precedes B.component from the first.
    for (const auto* pattern : { "*.vst3", "*.component" })
    {
        for (const auto& folder : folders)
        {
            // A fresh branch for each top folder, so cycles are judged only within one folder's
            // tree.
            std::vector<std::string> branch;
            collectMatches (folder, pattern, found, branch);
        }
    }

    return found;
}

juce::StringArray PluginScanner::enumerateAllVST3Paths()
{
    return findPluginPaths (searchFolders());
}

bool PluginScanner::isWavesPlugin (const juce::String& path)
{
    const juce::File bundle (path);

    // The checks run cheapest first: the bundle's own stem, then the two binary folders, then a
    // plain substring test on the path.
    if (bundle.getFileNameWithoutExtension().containsIgnoreCase (shellMarker))
        return true;

    const auto contents = bundle.getChildFile ("Contents");

    if (binaryFolderNamesShell (contents.getChildFile ("MacOS"))
        || binaryFolderNamesShell (contents.getChildFile (tovi::platform::bundleBinaryFolderName())))
        return true;

    // A test on the path text alone with no file access, so it also matches a missing file under a
    // Waves folder.
    return path.containsIgnoreCase ("/Waves/") || path.containsIgnoreCase ("\\Waves\\");
}

} // namespace ToviCommon

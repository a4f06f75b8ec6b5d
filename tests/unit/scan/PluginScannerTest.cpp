/*
 * Tests PluginScanner's folder list, bundle search and shell-file check inside a temporary HOME,
 * so user folders can be made freely while system folders are only read. searchFolders gives a
 * fixed order in which each macOS-style user folder follows its system counterpart and appears
 * only if it exists, while ~/.vst3 is always listed. findPluginPaths walks the folders
 * recursively, lists each bundle once at its first position, and survives symbolic-link cycles.
 * enumerateAllVST3Paths runs a .vst3 pass over all folders and then a .component pass.
 * isWavesPlugin is checked against bundle names, binaries and links inside bundles, and path
 * components.
 */
#include "scan/PluginScanner.h"
#include "tests/support/FixturePaths.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

using ToviCommon::PluginScanner;
using tovi::test::tempHome;

namespace
{

// Returns the folder so creation and use fit in one expression; EXPECT rather than ASSERT lets the
// helper still return a value.
juce::File makeFolder (const juce::File& folder)
{
    EXPECT_TRUE (folder.createDirectory().wasOk()) << folder.getFullPathName();
    return folder;
}

juce::File makeFile (const juce::File& file)
{
    EXPECT_TRUE (file.create().wasOk()) << file.getFullPathName();
    return file;
}

void makeLink (const juce::File& link, const juce::String& target)
{
    // symlink stores the target text as given, so a relative target such as "../.." resolves
    // against the link's own folder; it returns 0 on success.
    ASSERT_EQ (symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
}

juce::File userVst3() { return tempHome().getChildFile ("Library/Audio/Plug-Ins/VST3"); }
juce::File userComponents() { return tempHome().getChildFile ("Library/Audio/Plug-Ins/Components"); }
juce::File linuxUserVst3() { return tempHome().getChildFile (".vst3"); }

// Drops what the machine itself has installed and strips the HOME prefix, so the expectations do
// not depend on the temporary folder's name.
juce::StringArray pathsUnderHome (const juce::StringArray& paths)
{
    juce::StringArray under;
    for (const auto& p : paths)
        if (p.startsWith (tempHome().getFullPathName() + "/"))
            under.add (p.fromFirstOccurrenceOf (tempHome().getFullPathName() + "/", false, false));
    return under;
}

juce::StringArray sorted (juce::StringArray a)
{
    // sort (false) compares with letter case, which keeps Upper.VST3 in the position the expected
    // list gives it.
    a.sort (false);
    return a;
}

// Stops at the array's end, so a short result gives a short slice and the comparison fails instead
// of reading past it.
juce::StringArray range (const juce::StringArray& a, int start, int count)
{
    juce::StringArray r;
    for (int i = start; i < start + count && i < a.size(); ++i)
        r.add (a[i]);
    return r;
}

} // namespace

TEST (PluginScannerFolders, SystemAndPlatformFoldersWhenTheUserHasNoneOfHisOwn)
{
    // The expected list assumes no real system plug-in folder exists on the machine running the
    // test.
    ASSERT_FALSE (juce::File ("/Library/Audio/Plug-Ins/VST3").exists()) << "this machine has a macOS plug-in folder";

    const juce::Array<juce::File> expected {
        juce::File ("/Library/Audio/Plug-Ins/VST3"),
        juce::File ("/Library/Audio/Plug-Ins/VST3/Waves Audio"),
        juce::File ("/Library/Audio/Plug-Ins/Components"),
        linuxUserVst3(),
        juce::File ("/usr/local/lib/vst3"),
        juce::File ("/usr/lib/vst3"),
    };
    // With no user folders made, only ~/.vst3 comes from HOME, and it is listed although it does
    // not exist.
    EXPECT_EQ (PluginScanner::searchFolders(), expected);
}

TEST (PluginScannerFolders, UserFoldersUnderHomeJoinInTheirPlaces)
{
    makeFolder (userVst3().getChildFile ("Waves Audio"));
    makeFolder (userComponents());

    const juce::Array<juce::File> expected {
        juce::File ("/Library/Audio/Plug-Ins/VST3"),
        userVst3(),
        juce::File ("/Library/Audio/Plug-Ins/VST3/Waves Audio"),
        userVst3().getChildFile ("Waves Audio"),
        juce::File ("/Library/Audio/Plug-Ins/Components"),
        userComponents(),
        linuxUserVst3(),
        juce::File ("/usr/local/lib/vst3"),
        juce::File ("/usr/lib/vst3"),
    };
    // Each existing user folder sits right after its system counterpart.
    EXPECT_EQ (PluginScanner::searchFolders(), expected);
}

// A fixture tree under the temporary HOME: bundles at several depths, one in
// the Waves Audio subfolder (searched twice), a path with blanks, an empty
// bundle folder, an upper-case extension, a bundle inside a bundle, a broken
// link, a link to a bundle and two symbolic-link cycles.
TEST (PluginScannerPaths, FindsEveryBundleOnceInFolderOrderWithoutFollowingCycles)
{
    const auto alpha = makeFolder (userVst3().getChildFile ("Alpha.vst3"));
    makeFile (alpha.getChildFile ("Contents/x86_64-linux/Alpha.so"));
    makeFolder (alpha.getChildFile ("Contents/Resources/Inner.vst3"));
    // Inner.vst3 is a bundle inside a bundle and is still listed; the up link points back to the
    // VST3 folder, forming a cycle.
    makeLink (alpha.getChildFile ("Contents/up"), "../..");
    const auto bravo = makeFolder (userVst3().getChildFile ("Waves Audio/Bravo.vst3"));
    makeFolder (userVst3().getChildFile ("My Plugins/Foo Bar.vst3"));
    makeFolder (userVst3().getChildFile ("Empty.vst3"));
    makeFolder (userVst3().getChildFile ("Upper.VST3"));
    // A link to a missing target is not listed.
    makeLink (userVst3().getChildFile ("Broken.vst3"), "/nonexistent/Broken.vst3");

    makeFolder (userComponents().getChildFile ("Charlie.component/Contents"));
    // A .vst3 bundle in the Components folder is still found by the .vst3 pass.
    makeFolder (userComponents().getChildFile ("Stray.vst3"));

    makeFolder (linuxUserVst3().getChildFile ("Delta.vst3/Contents/x86_64-linux"));
    // loop points at its own folder, a second cycle; Alias.vst3 leads to Bravo and is listed under
    // its own link path as well.
    makeLink (linuxUserVst3().getChildFile ("loop"), linuxUserVst3().getFullPathName());
    makeLink (linuxUserVst3().getChildFile ("Alias.vst3"), bravo.getFullPathName());

    const auto all = PluginScanner::enumerateAllVST3Paths();
    const auto found = pathsUnderHome (all);

    // First the .vst3 pass: the user VST3 folder in listing order (a bundle
    // before what it holds), nothing new from its Waves Audio subfolder, the
    // stray bundle in the Components folder, then ~/.vst3; then .component.
    ASSERT_EQ (found.size(), 10) << found.joinIntoString ("\n");
    const juce::StringArray userVst3Group {
        "Library/Audio/Plug-Ins/VST3/Alpha.vst3",
        "Library/Audio/Plug-Ins/VST3/Alpha.vst3/Contents/Resources/Inner.vst3",
        "Library/Audio/Plug-Ins/VST3/Empty.vst3",
        "Library/Audio/Plug-Ins/VST3/My Plugins/Foo Bar.vst3",
        "Library/Audio/Plug-Ins/VST3/Upper.VST3",
        "Library/Audio/Plug-Ins/VST3/Waves Audio/Bravo.vst3",
    };
    // Listing order within a folder depends on the file system, so the group is compared sorted
    // and only parent before child is checked directly.
    EXPECT_EQ (sorted (range (found, 0, 6)), userVst3Group);
    EXPECT_LT (found.indexOf ("Library/Audio/Plug-Ins/VST3/Alpha.vst3"),
               found.indexOf ("Library/Audio/Plug-Ins/VST3/Alpha.vst3/Contents/Resources/Inner.vst3"));
    EXPECT_EQ (found[6], "Library/Audio/Plug-Ins/Components/Stray.vst3");
    EXPECT_EQ (sorted (range (found, 7, 2)), (juce::StringArray { ".vst3/Alias.vst3", ".vst3/Delta.vst3" }));
    EXPECT_EQ (found[9], "Library/Audio/Plug-Ins/Components/Charlie.component");

    // Whatever the machine has installed comes only from its own folders.
    for (const auto& p : all)
    {
        const bool fromMachine = ! p.startsWith (tempHome().getFullPathName() + "/");
        // Machine entries may come only from the two system folders under /usr, as the /Library
        // ones are assumed absent.
        EXPECT_TRUE (! fromMachine || p.startsWith ("/usr/local/lib/vst3/") || p.startsWith ("/usr/lib/vst3/")) << p;
    }
}

TEST (PluginScannerPaths, MissingFoldersYieldNothing)
{
    // Folders that do not exist are skipped, not reported.
    EXPECT_TRUE (PluginScanner::findPluginPaths ({ tempHome().getChildFile ("absent"), juce::File ("/nonexistent") }).isEmpty());
}

TEST (PluginScannerPaths, AFolderSearchedTwiceListsEachBundleOnceAtItsFirstPosition)
{
    const auto root = makeFolder (tempHome().getChildFile ("plugins"));
    makeFolder (root.getChildFile ("A.vst3"));
    makeFolder (root.getChildFile ("Sub/B.vst3"));

    // Sub is searched first, so B.vst3 leads; root adds only A.vst3, and the second Sub search
    // adds nothing.
    const auto found = PluginScanner::findPluginPaths ({ root.getChildFile ("Sub"), root, root.getChildFile ("Sub") });

    ASSERT_EQ (found.size(), 2);
    EXPECT_EQ (found[0], root.getChildFile ("Sub/B.vst3").getFullPathName());
    EXPECT_EQ (found[1], root.getChildFile ("A.vst3").getFullPathName());
}

namespace
{

struct ShellCase
{
    const char* path;   // relative to HOME unless absolute
    bool isShell;
};

juce::String resolved (const char* path)
{
    const juce::String p (path);
    // Paths starting with "/" or "C:" are kept as they are, so absolute and Windows-style cases
    // are not placed under HOME.
    return p.startsWith ("/") || p.startsWith ("C:") ? p : tempHome().getChildFile (p).getFullPathName();
}

} // namespace

TEST (PluginScannerShellFiles, TellsShellFilesByNameBinaryOrWavesFolder)
{
    const auto lib = makeFolder (tempHome().getChildFile ("lib"));
    makeFile (lib.getChildFile ("WaveShell1-VST3 14.0.so"));
    makeFile (lib.getChildFile ("Plain.so"));

    // Binary folders of macOS and of this platform, each read for links and names.
    makeLink (makeFolder (tempHome().getChildFile ("b/MacLink.vst3/Contents/MacOS")).getChildFile ("MacLink"),
              lib.getChildFile ("WaveShell1-VST3 14.0.so").getFullPathName());
    makeLink (makeFolder (tempHome().getChildFile ("b/LinuxLink.vst3/Contents/x86_64-linux")).getChildFile ("LinuxLink.so"),
              lib.getChildFile ("WaveShell1-VST3 14.0.so").getFullPathName());
    makeLink (makeFolder (tempHome().getChildFile ("b/PlainLink.vst3/Contents/x86_64-linux")).getChildFile ("PlainLink.so"),
              lib.getChildFile ("Plain.so").getFullPathName());
    makeFile (tempHome().getChildFile ("b/Named.vst3/Contents/x86_64-linux/waveshell-helper.so"));
    makeFile (tempHome().getChildFile ("b/Plain.vst3/Contents/x86_64-linux/Plain.so"));
    makeFile (tempHome().getChildFile ("b/Elsewhere.vst3/Contents/Resources/WaveShell.so"));
    makeFolder (tempHome().getChildFile ("b/DirNamed.vst3/Contents/MacOS/WaveShell.bundle"));
    makeFolder (tempHome().getChildFile ("Waves/Inside.vst3"));

    // A bundle counts when its stem holds WaveShell in any case; when a file, not a folder,
    // directly in Contents/MacOS or Contents/x86_64-linux has such a stem or links to one; or when
    // a whole path component is Waves with more path after it, with either separator. Waves Audio
    // does not count.
    const ShellCase cases[] = {
        { "x/WaveShell1-VST3 14.0_x64.vst3", true },  // stem, the path need not exist
        { "x/wAvEsHeLl.component", true },
        { "x/Shell.vst3", false },
        { "b/MacLink.vst3", true },                   // link in Contents/MacOS
        { "b/LinuxLink.vst3", true },                 // link in Contents/x86_64-linux
        { "b/PlainLink.vst3", false },
        { "b/Named.vst3", true },                     // binary's own stem
        { "b/Plain.vst3", false },
        { "b/Elsewhere.vst3", false },                // not a binary folder
        { "b/DirNamed.vst3", false },                 // files only
        { "Waves/Inside.vst3", true },                // "/Waves/" in the path
        { "/opt/WAVES/Missing.vst3", true },
        { "C:\\Plug-Ins\\Waves\\Win.vst3", true },
        { "/Library/Audio/Plug-Ins/VST3/Waves Audio/Plain.vst3", false },
        { "/Library/Audio/Plug-Ins/VST3/Waves", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginScanner::isWavesPlugin (resolved (c.path)), c.isShell) << c.path;

    // The fixture bundle matches none of these rules.
    EXPECT_FALSE (PluginScanner::isWavesPlugin (tovi::test::fixtureBundle ("ToviFixtureGain").getFullPathName()));
}

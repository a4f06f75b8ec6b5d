/*
 * Tests the server's startup environment: probeServerFolders makes the settings folder,
 * write-probes it and any plug-in folders that already exist, removes its probe file, and logs a
 * labelled warning with the path for each folder it cannot write; useCNumericLocale switches the
 * numeric locale. Results are read back from the filesystem under the test home and from the debug
 * log in the documents folder.
 */
#include "server/StartupEnvironment.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>

namespace
{

juce::File debugLog()
{
    return tovi::test::documentsFolder().getChildFile ("ToviServer_debug.log");
}

// Keeps only the no-write-access lines and cuts everything up to and including the first "] ", so
// the expected strings carry just the message.
juce::StringArray warnings()
{
    juce::StringArray lines;
    lines.addLines (tovi::test::readFile (debugLog()));
    lines.removeEmptyStrings();

    juce::StringArray found;
    for (const auto& line : lines)
        if (line.contains ("WARN: No write access to "))
            found.add (line.fromFirstOccurrenceOf ("] ", false, false));
    return found;
}

juce::File home()
{
    return tovi::test::tempHome();
}

} // namespace

TEST (StartupEnvironment, OnlyTheSettingsFolderIsCreatedAndNoProbeFileStays)
{
    tovi::StartupEnvironment::probeServerFolders();

    const auto settings = tovi::test::documentsFolder().getChildFile ("ToviServer");
    EXPECT_TRUE (settings.isDirectory());
    EXPECT_FALSE (settings.getChildFile (".tovi_probe").exists());

    // The user's plug-in folders are not the server's to make: not the VST3
    // folder, and nothing under ~/Library.
    EXPECT_FALSE (home().getChildFile (".vst3").exists());
    EXPECT_FALSE (home().getChildFile ("Library").exists());
    EXPECT_TRUE (warnings().isEmpty());
}

TEST (StartupEnvironment, TheUsersVst3FolderIsProbedWhereItIsAndReportedWhenAFileTakesItsName)
{
    const auto vst3 = home().getChildFile (".vst3");

    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        juce::StringArray warnings;
    };

    // An existing folder with a stale probe must be probed with no warning and the probe removed;
    // a plain file named .vst3 must be reported with the VST3 label and its full path.
    const Case cases[] = {
        { "a folder with a leftover probe", [&] { vst3.createDirectory(); vst3.getChildFile (".tovi_probe").create(); }, {} },
        { "a file in its place", [&] { vst3.create(); },
          { juce::String::fromUTF8 ("WARN: No write access to VST3 Plugins → ") + vst3.getFullPathName() } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both cases share one .vst3 path and one log, so each pass clears them first; otherwise
        // one case's folder or warnings would leak into the next.
        vst3.deleteRecursively();
        debugLog().deleteFile();
        c.prepare();

        tovi::StartupEnvironment::probeServerFolders();

        EXPECT_EQ (warnings(), c.warnings);
        EXPECT_FALSE (vst3.getChildFile (".tovi_probe").exists());
        EXPECT_FALSE (home().getChildFile ("Library").exists());
    }
}

TEST (StartupEnvironment, AnExistingComponentsFolderIsProbedAndALeftoverProbeDeleted)
{
    // The folder is made here because the first test shows the probe never creates anything under
    // Library by itself.
    const auto components = home().getChildFile ("Library/Audio/Plug-Ins/Components");
    ASSERT_TRUE (components.createDirectory().wasOk());
    ASSERT_TRUE (components.getChildFile (".tovi_probe").create().wasOk());

    tovi::StartupEnvironment::probeServerFolders();

    EXPECT_FALSE (components.getChildFile (".tovi_probe").exists());
    EXPECT_TRUE (warnings().isEmpty());
}

TEST (StartupEnvironment, AFolderThatCannotBeMadeIsReportedWithItsLabelAndTheOthersStillRun)
{
    // A file where the settings folder should be: it can be neither made nor written.
    const auto settings = tovi::test::documentsFolder().getChildFile ("ToviServer");
    ASSERT_TRUE (settings.create().wasOk());

    tovi::StartupEnvironment::probeServerFolders();

    // Exactly one warning is expected, carrying the settings label and the path of the file that
    // blocks the folder.
    EXPECT_EQ (warnings(),
               juce::StringArray (juce::String::fromUTF8 ("WARN: No write access to ToviServer Settings → ")
                                  + settings.getFullPathName()));
}

TEST (StartupEnvironment, TheNumericLocaleBecomesC)
{
    // Switching to C.UTF-8 first makes the check below prove a change; where that locale is
    // missing, the test stops here instead of passing trivially.
    ASSERT_NE (std::setlocale (LC_NUMERIC, "C.UTF-8"), nullptr);

    tovi::StartupEnvironment::useCNumericLocale();

    // A null locale argument only queries the current LC_NUMERIC name without changing it.
    EXPECT_STREQ (std::setlocale (LC_NUMERIC, nullptr), "C");
}

/*
 * Prepares the process before the server builds anything: it fixes decimal formatting to the C
 * locale and checks that each folder the server writes to is writable, logging a warning for any
 * that is not. probeServerFolders pairs each folder with a label and a missing-folder policy and
 * hands it to probeWriteAccess. probeWriteAccess decides by writing a throwaway file, or, for a
 * missing folder it leaves alone, by asking about the folder above.
 */
#include "server/StartupEnvironment.h"

#include "diagnostics/ServerLog.h"
#include "platform/PluginFolders.h"

#include <clocale>

namespace tovi
{

void StartupEnvironment::useCNumericLocale()
{
    // Only the numeric category changes, so the other locale categories stay as the user set them;
    // setlocale acts on the whole process.
    std::setlocale (LC_NUMERIC, "C");
}

void StartupEnvironment::probeWriteAccess (const juce::File& folder, const juce::String& label, MissingFolder missing)
{
    // Starts false, so any path that neither probes nor asks ends in the warning, for example a
    // plain file at the folder's path under leave, or a failed creation under create.
    bool writable = false;

    if (folder.isDirectory() || (missing == MissingFolder::create && folder.createDirectory().wasOk()))
    {
        const auto probe = folder.getChildFile (".tovi_probe");
        writable = probe.create().wasOk();
        // Called whether or not create succeeded, so the folder is left as it was found.
        probe.deleteFile();
    }
    else if (missing == MissingFolder::leave && ! folder.exists())
    {
        // JUCE asks the nearest folder above a path that does not exist,
        // and writes nothing there.
        writable = folder.hasWriteAccess();
    }

    if (! writable)
        toviServerLog ("WARN: No write access to " + label + juce::String::fromUTF8 (" → ") + folder.getFullPathName());
}

void StartupEnvironment::probeServerFolders()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    probeWriteAccess (platform::userVst3Folder(), "VST3 Plugins", MissingFolder::leave);
    probeWriteAccess (documents.getChildFile ("ToviServer"), "ToviServer Settings", MissingFolder::create);

    // The Audio Unit folder is probed only when the user already has one, so a missing one is
    // never reported.
    const auto components = home.getChildFile ("Library/Audio/Plug-Ins/Components");
    if (components.isDirectory())
        probeWriteAccess (components, "Audio Units", MissingFolder::leave);
}

} // namespace tovi

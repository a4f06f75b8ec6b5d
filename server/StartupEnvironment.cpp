#include "server/StartupEnvironment.h"

#include "diagnostics/ServerLog.h"

#include <clocale>

namespace tovi
{

void StartupEnvironment::useCNumericLocale()
{
    std::setlocale (LC_NUMERIC, "C");
}

void StartupEnvironment::probeWriteAccess (const juce::File& folder, const juce::String& label)
{
    bool writable = folder.isDirectory() || folder.createDirectory().wasOk();

    if (writable)
    {
        const auto probe = folder.getChildFile (".tovi_probe");
        writable = probe.create().wasOk();
        probe.deleteFile();
    }

    if (! writable)
        toviServerLog ("WARN: No write access to " + label + juce::String::fromUTF8 (" → ") + folder.getFullPathName());
}

void StartupEnvironment::probeServerFolders()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    probeWriteAccess (home.getChildFile ("Library/Audio/Plug-Ins/VST3"), "VST3 Plugins");
    probeWriteAccess (documents.getChildFile ("ToviServer"), "ToviServer Settings");

    const auto components = home.getChildFile ("Library/Audio/Plug-Ins/Components");
    if (components.isDirectory())
        probeWriteAccess (components, "Audio Units");
}

} // namespace tovi

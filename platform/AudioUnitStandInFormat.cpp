/*
 * Each query answers that there is nothing found, nothing to scan and nothing that exists, and
 * creation fails through the callback.
 */
#include "platform/AudioUnitStandInFormat.h"

namespace tovi::platform
{

juce::String AudioUnitStandInFormat::getName() const
{
    return kFormatName;
}

void AudioUnitStandInFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&)
{
}

// Trimming "/" first lets "Synth.component/" match. The extension test ignores case, so
// ".COMPONENT" matches too.
bool AudioUnitStandInFormat::fileMightContainThisPluginType (const juce::String& fileOrIdentifier)
{
    // A bundle path may come with a trailing separator.
    return fileOrIdentifier.trimCharactersAtEnd ("/").endsWithIgnoreCase (".component");
}

juce::String AudioUnitStandInFormat::getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier)
{
    // An absolute path yields the bundle's name without extension, so "/x/Synth.component" gives
    // "Synth". Any other identifier is returned as it is.
    if (juce::File::isAbsolutePath (fileOrIdentifier))
        return juce::File (fileOrIdentifier).getFileNameWithoutExtension();

    return fileOrIdentifier;
}

bool AudioUnitStandInFormat::pluginNeedsRescanning (const juce::PluginDescription&)
{
    return false;
}

bool AudioUnitStandInFormat::doesPluginStillExist (const juce::PluginDescription&)
{
    // A description of this format can only come from a list made on another
    // machine; nothing here could load it.
    return false;
}

bool AudioUnitStandInFormat::canScanForPlugins() const
{
    return false;
}

bool AudioUnitStandInFormat::isTrivialToScan() const
{
    return true;
}

juce::StringArray AudioUnitStandInFormat::searchPathsForPlugins (const juce::FileSearchPath&, bool, bool)
{
    return {};
}

juce::FileSearchPath AudioUnitStandInFormat::getDefaultLocationsToSearch()
{
    return {};
}

bool AudioUnitStandInFormat::requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const
{
    return false;
}

void AudioUnitStandInFormat::createPluginInstance (const juce::PluginDescription&, double, int,
                                                   PluginCreationCallback callback)
{
    // The callback runs at once, on the calling thread, with no instance and kCreationError.
    callback (nullptr, kCreationError);
}

} // namespace tovi::platform

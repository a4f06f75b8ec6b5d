#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tovi::platform
{

// Audio Unit hosting exists only on macOS. This format takes the Audio Unit
// format's place (name "AudioUnit", second in every format manager) so that
// the rest of the system keeps its two-format shape: it claims ".component"
// bundles, finds no plug-in in them, and refuses to create an instance with
// kCreationError, which reaches the client that asked for the load.
// Stateless: every operation may be called on any thread.
class AudioUnitStandInFormat final : public juce::AudioPluginFormat
{
public:
    static constexpr const char* kFormatName = "AudioUnit";
    static constexpr const char* kCreationError = "Audio Unit plug-ins cannot be hosted on this platform";

    AudioUnitStandInFormat() = default;

    juce::String getName() const override;
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                              const juce::String& fileOrIdentifier) override;
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override;
    bool pluginNeedsRescanning (const juce::PluginDescription&) override;
    bool doesPluginStillExist (const juce::PluginDescription&) override;
    bool canScanForPlugins() const override;
    bool isTrivialToScan() const override;
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& directoriesToSearch,
                                             bool recursive,
                                             bool allowPluginsWhichRequireAsynchronousInstantiation) override;
    juce::FileSearchPath getDefaultLocationsToSearch() override;
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override;

private:
    void createPluginInstance (const juce::PluginDescription&, double initialSampleRate,
                               int initialBufferSize, PluginCreationCallback) override;
};

} // namespace tovi::platform

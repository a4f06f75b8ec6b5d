#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in format as the plug-in initialisation lines name it: "VST3",
// "AU" for the Audio Unit format, "builtin" for anything else (an empty
// description included). Any thread.
inline juce::String pluginFormatTag (const juce::PluginDescription& description)
{
    if (description.pluginFormatName == "VST3")
        return "VST3";

    if (description.pluginFormatName == "AudioUnit")
        return "AU";

    return "builtin";
}

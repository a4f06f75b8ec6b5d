#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ToviCommon
{

// Gives a format manager the system's two plug-in formats in their fixed
// order: VST3 first, then the Audio Unit format (this platform's stand-in,
// which finds nothing). Every format manager of the program, the server's
// own and those made for one scan, is filled here. Any thread; the manager
// must be new or empty.
void addPluginFormats (juce::AudioPluginFormatManager& manager);

} // namespace ToviCommon

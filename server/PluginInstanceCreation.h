#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Message thread only: a new instance of a catalogued plug-in, created under
// the plug-in module lock; null with the format's text, or the text of the
// exception the plug-in threw, in error.
std::unique_ptr<juce::AudioPluginInstance> createPluginInstance (juce::AudioPluginFormatManager& formats,
                                                                 const juce::PluginDescription& description,
                                                                 double sampleRate, int blockSize,
                                                                 juce::String& error);

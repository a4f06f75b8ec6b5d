#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tovi::test
{

constexpr double kFixtureRate = 48000.0;
constexpr int kFixtureBlock = 256;

// The description of a fixture plug-in bundle's first type, as a scan
// records it, looked up under the plug-in module lock; an empty description
// (and a test failure) when the bundle holds none.
juce::PluginDescription describeFixture (const juce::String& bundleName);

// A new instance of a fixture plug-in bundle (ToviFixtureGain, ...), created
// through the VST3 format under the plug-in module lock. Message thread only.
std::unique_ptr<juce::AudioPluginInstance> createFixture (const juce::String& bundleName,
                                                          double sampleRate = kFixtureRate,
                                                          int blockSize = kFixtureBlock);

// The fixture's "Gain" parameter (linear 0 to 4; normalised value = gain / 4).
juce::AudioProcessorParameter& gainParameter (juce::AudioPluginInstance& instance);

// Two-channel block whose samples are all different and far from the
// thrower's trigger value.
juce::AudioBuffer<float> makeTestBlock (int numSamples = kFixtureBlock);

// Lets posted messages run on the test's message thread.
void runMessageLoop (int milliseconds);

} // namespace tovi::test

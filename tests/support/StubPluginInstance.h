#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tovi::test
{

// An in-process plug-in instance that does nothing and asks for nothing: no
// tail, no MIDI, no editor, one program, no state; it describes itself by
// its name. Tests derive from it, give it its buses and its name, and
// override what they watch.
class StubPluginInstance : public juce::AudioPluginInstance
{
public:
    using juce::AudioPluginInstance::AudioPluginInstance;

    void fillInPluginDescription (juce::PluginDescription& description) const override { description.name = getName(); }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    using juce::AudioPluginInstance::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

} // namespace tovi::test

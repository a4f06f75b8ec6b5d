#pragma once

#include "engine/PluginDirectProcessing.h"
#include "engine/Vst3EmptyEventList.h"
#include "engine/Vst3ParameterChanges.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <atomic>
#include <vector>

// Direct processing of a VST3 instance: calls the plug-in's audio processor
// itself with a process data record built once per prepare, on the caller's
// buffer in place. Only for instances with at most two channels on each
// side, all on their main buses.
//
// The framework's own VST3 processing keeps its process data, parameter
// queues and processing lock to itself, so this path has its own: parameter
// changes that the host made since the last block are found by comparing
// each host parameter with the value last sent, and the plug-in's own
// parameter changes are handed back to the host parameter (which passes them
// on to the edit controller through the framework's message-thread cache).
//
// The processing lock keeps processDirect, prepareToPlay and releaseResources
// of this object apart; the strip's plug-in lock keeps this path apart from
// the instance's own processBlock.
class Vst3DirectProcessing final : public PluginDirectProcessing
{
public:
    // processor: the instance's audio processor, kept alive by the instance.
    Vst3DirectProcessing (juce::AudioPluginInstance& instanceToDrive, Steinberg::Vst::IAudioProcessor& processor);

    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override;
    bool initDirectProcessing (double sampleRate, int blockSize) override;
    bool processDirect (juce::AudioBuffer<float>& buffer) override;
    bool isDirectProcessingReady() const override;

private:
    struct ParameterLink
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        Steinberg::Vst::ParamID id = 0;
        float lastSent = 0.0f;
    };

    bool mainBusesHoldAllChannels (int ins, int outs) const;
    void buildBuses (bool isInput, int channels);
    void buildParameterLinks();
    void sendHostParameterChanges() noexcept;
    void receivePluginParameterChanges() noexcept;

    Steinberg::Vst::IAudioProcessor& audioProcessor;

    Vst3ParameterChanges inputParameterChanges, outputParameterChanges;
    Vst3EmptyEventList inputEvents, outputEvents;
    Steinberg::Vst::ProcessContext timing {};
    std::vector<ParameterLink> parameterLinks; // index = queue index of both change lists

    Steinberg::Vst::ProcessData directProcessData;
    std::vector<Steinberg::Vst::AudioBusBuffers> directInputBuses, directOutputBuses;
    std::vector<float*> directInputChannels, directOutputChannels;
    int directNumInputs = 0, directNumOutputs = 0;

    // Written under processLock; relaxed, since processDirect reads them
    // again under the lock and isDirectProcessingReady is only a report.
    std::atomic<bool> directReady { false };
    bool active = false; // guarded by processLock

    juce::SpinLock processLock;
};

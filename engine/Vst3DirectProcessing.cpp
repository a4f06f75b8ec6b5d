#include "engine/Vst3DirectProcessing.h"

#include <algorithm>
#include <limits>

using namespace Steinberg;

Vst3DirectProcessing::Vst3DirectProcessing (juce::AudioPluginInstance& instanceToDrive, Vst::IAudioProcessor& processor)
    : PluginDirectProcessing (instanceToDrive),
      audioProcessor (processor)
{
}

void Vst3DirectProcessing::prepareToPlay (double sampleRate, int blockSize)
{
    const juce::SpinLock::ScopedLockType lock (processLock);

    // A fresh prepare invalidates the process data until the next
    // initDirectProcessing; the instance counts as active only once the
    // plug-in has accepted the new format.
    active = false;
    directReady.store (false, std::memory_order_relaxed);
    instance.prepareToPlay (sampleRate, blockSize);
    active = true;
}

void Vst3DirectProcessing::releaseResources()
{
    const juce::SpinLock::ScopedLockType lock (processLock);
    active = false;
    instance.releaseResources();
}

bool Vst3DirectProcessing::isDirectProcessingReady() const
{
    return directReady.load (std::memory_order_relaxed);
}

bool Vst3DirectProcessing::mainBusesHoldAllChannels (int ins, int outs) const
{
    const auto mainBusChannels = [this] (bool isInput)
    {
        return instance.getBusCount (isInput) > 0 ? instance.getChannelCountOfBus (isInput, 0) : 0;
    };

    return mainBusChannels (true) == ins && mainBusChannels (false) == outs;
}

bool Vst3DirectProcessing::initDirectProcessing (double sampleRate, int)
{
    const juce::SpinLock::ScopedLockType lock (processLock);

    if (! active)
        return false;

    const int ins = instance.getTotalNumInputChannels();
    const int outs = instance.getTotalNumOutputChannels();

    // The buffer's channels are handed to the main buses only; channels on a
    // second bus (a sidechain) would be presented as main channels.
    if (ins > 2 || outs > 2 || ! mainBusesHoldAllChannels (ins, outs))
        return false;

    directProcessData = Vst::ProcessData();
    directProcessData.processMode = instance.isNonRealtime() ? Vst::kOffline : Vst::kRealtime;
    directProcessData.symbolicSampleSize = Vst::kSample32;
    directProcessData.numSamples = 0;
    directProcessData.numInputs = instance.getBusCount (true);
    directProcessData.numOutputs = instance.getBusCount (false);
    directProcessData.inputParameterChanges = &inputParameterChanges;
    directProcessData.outputParameterChanges = &outputParameterChanges;
    directProcessData.inputEvents = &inputEvents;
    directProcessData.outputEvents = &outputEvents;
    directProcessData.processContext = &timing;

    buildBuses (true, ins);
    buildBuses (false, outs);
    directProcessData.inputs = directInputBuses.empty() ? nullptr : directInputBuses.data();
    directProcessData.outputs = directOutputBuses.empty() ? nullptr : directOutputBuses.data();

    timing = {};
    timing.state = 0;
    timing.sampleRate = sampleRate;
    timing.projectTimeSamples = 0;

    buildParameterLinks();

    directNumInputs = ins;
    directNumOutputs = outs;
    directReady.store (true, std::memory_order_relaxed);
    return true;
}

void Vst3DirectProcessing::buildBuses (bool isInput, int channels)
{
    auto& buses = isInput ? directInputBuses : directOutputBuses;
    auto& channelPointers = isInput ? directInputChannels : directOutputChannels;

    buses.assign (static_cast<size_t> (instance.getBusCount (isInput)), Vst::AudioBusBuffers());
    channelPointers.assign (static_cast<size_t> (std::max (channels, 1)), nullptr);

    for (size_t bus = 0; bus < buses.size(); ++bus)
    {
        if (bus == 0)
        {
            buses[bus].numChannels = channels;
            buses[bus].silenceFlags = 0;
            buses[bus].channelBuffers32 = channelPointers.data();
        }
        else
        {
            buses[bus].numChannels = 0;
            buses[bus].silenceFlags = std::numeric_limits<uint64>::max();
        }
    }
}

void Vst3DirectProcessing::buildParameterLinks()
{
    parameterLinks.clear();
    std::vector<Vst::ParamID> ids;

    for (auto* parameter : instance.getParameters())
    {
        // A hosted VST3 parameter's identifier is its ParamID in decimal.
        const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (parameter);

        if (hosted == nullptr)
            continue;

        const auto text = hosted->getParameterID();
        const auto value = text.getLargeIntValue();

        if (value < 0 || value > static_cast<juce::int64> (std::numeric_limits<Vst::ParamID>::max())
            || juce::String (value) != text)
            continue;

        // NaN is never equal to a value, so the first block sends every
        // parameter: changes the host made while the instance was not
        // processing reach the plug-in.
        parameterLinks.push_back ({ parameter, static_cast<Vst::ParamID> (value),
                                    std::numeric_limits<float>::quiet_NaN() });
        ids.push_back (static_cast<Vst::ParamID> (value));
    }

    inputParameterChanges.initialise (ids);
    outputParameterChanges.initialise (ids);
}

bool Vst3DirectProcessing::processDirect (juce::AudioBuffer<float>& buffer)
{
    const juce::SpinLock::ScopedTryLockType lock (processLock);

    if (! lock.isLocked() || ! active || ! directReady.load (std::memory_order_relaxed))
        return false;

    // A plug-in may change its own layout (a restart request handled on the
    // message thread); the records built for the old one must not be used.
    if (instance.getTotalNumInputChannels() != directNumInputs
        || instance.getTotalNumOutputChannels() != directNumOutputs
        || buffer.getNumChannels() < std::max (directNumInputs, directNumOutputs))
        return false;

    const int numSamples = buffer.getNumSamples();
    directProcessData.numSamples = numSamples;

    for (int i = 0; i < directNumInputs; ++i)
        directInputChannels[static_cast<size_t> (i)] = buffer.getWritePointer (i);

    for (int i = 0; i < directNumOutputs; ++i)
        directOutputChannels[static_cast<size_t> (i)] = buffer.getWritePointer (i);

    sendHostParameterChanges();
    timing.projectTimeSamples += numSamples;

    audioProcessor.process (directProcessData);

    receivePluginParameterChanges();
    return true;
}

void Vst3DirectProcessing::sendHostParameterChanges() noexcept
{
    inputParameterChanges.clear();
    outputParameterChanges.clear();

    for (size_t i = 0; i < parameterLinks.size(); ++i)
    {
        auto& link = parameterLinks[i];
        const float value = link.parameter->getValue();

        if (value != link.lastSent)
        {
            link.lastSent = value;
            inputParameterChanges.set (static_cast<int> (i), value);
        }
    }
}

void Vst3DirectProcessing::receivePluginParameterChanges() noexcept
{
    outputParameterChanges.forEachChange ([this] (int index, double value)
    {
        auto& link = parameterLinks[static_cast<size_t> (index)];
        const auto newValue = static_cast<float> (value);

        // Remembered as sent, so that the next block does not echo the
        // plug-in's own change back to it.
        link.lastSent = newValue;

        // setValue only stores into the framework's lock-free caches. The
        // parameter's listeners are not told here: they run under a lock and
        // may do anything, which a render thread must not.
        if (link.parameter->getValue() != newValue)
            link.parameter->setValue (newValue);
    });
}

// Block processing of ServerChannelStrip, on the render threads: no
// allocation, no waiting and no logging unless a plug-in throws.

#include "engine/ServerChannelStrip.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr float kSilenceDb = -100.0f;
constexpr float kDbToExponent = 0.05f;
constexpr float kPanDeadZone = 0.001f;
constexpr int kDirectPathMaxChannels = 2;
constexpr int kMinSlotChannels = 2;
constexpr int kMinSidechainSlotChannels = 4;
constexpr int kMaxCopiedSlotChannels = 8;
constexpr int kMaxSidechainSource = 64;

// A channel of a buffer marked as cleared is all zeros: it is left alone.
void multiplyChannel (juce::AudioBuffer<float>& buffer, int channel, float factor) noexcept
{
    if (! buffer.hasBeenCleared())
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (channel), factor, buffer.getNumSamples());
}

} // namespace

void ServerChannelStrip::processBlock (juce::AudioBuffer<float>& buffer, bool anySolo,
                                       const juce::AudioBuffer<float>* stripInputs) noexcept
{
    // The pan and the direct path address channels 0 and 1.
    if (buffer.getNumChannels() < 2)
        return;

    const bool muted = mute.load (std::memory_order_relaxed);
    const bool audible = anySolo ? (soloed.load (std::memory_order_relaxed) && ! muted) : ! muted;

    if (! audible)
    {
        buffer.clear();
        return;
    }

    applyGain (buffer, inputGainDb.load (std::memory_order_relaxed), lastInputGainDb, inputGainLinear);

    if (! fxBypass.load (std::memory_order_relaxed))
    {
        // A slot operation or the state broadcaster holds the strip: this
        // block is silent rather than late.
        if (! pluginLock.tryEnter())
        {
            contentionCount.fetch_add (1, std::memory_order_relaxed);
            buffer.clear();
            return;
        }

        runChain (buffer, stripInputs);
        pluginLock.exit();
    }

    const float panPosition = pan.load (std::memory_order_relaxed);

    if (std::abs (panPosition) > kPanDeadZone)
    {
        const float angle = (panPosition + 1.0f) * 0.25f * juce::MathConstants<float>::pi;
        multiplyChannel (buffer, 0, std::cos (angle));
        multiplyChannel (buffer, 1, std::sin (angle));
    }

    applyGain (buffer, outputGainDb.load (std::memory_order_relaxed), lastOutputGainDb, outputGainLinear);
}

void ServerChannelStrip::applyGain (juce::AudioBuffer<float>& buffer, float gainDb, float& lastDb,
                                    float& linear) noexcept
{
    // A NaN never equals the cached value, so it is converted (to silence)
    // every time; any real change is converted once.
    if (! (gainDb == lastDb))
    {
        lastDb = gainDb;
        linear = gainDb > kSilenceDb ? std::pow (10.0f, gainDb * kDbToExponent) : 0.0f;
    }

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        multiplyChannel (buffer, channel, linear);
}

void ServerChannelStrip::runChain (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* stripInputs) noexcept
{
    midiBuffer.clear();

    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto s = static_cast<size_t> (slot);

        if (slotFaulted[s].load (std::memory_order_relaxed) || plugins[s] == nullptr
            || slotState[s].load (std::memory_order_relaxed) != 0)
            continue;

        try
        {
            processSlot (slot, buffer, stripInputs);
        }
        catch (...)
        {
            // Latched for good: from now on the slot passes its input
            // through, until a load, take or removal clears the latch.
            slotFaulted[s].store (true, std::memory_order_relaxed);
            reportCrash (slot);
        }
    }
}

void ServerChannelStrip::processSlot (int slot, juce::AudioBuffer<float>& buffer,
                                      const juce::AudioBuffer<float>* stripInputs)
{
    const auto s = static_cast<size_t> (slot);
    auto& instance = *plugins[s];
    const int ins = instance.getTotalNumInputChannels();
    const int outs = instance.getTotalNumOutputChannels();
    const int source = sidechainSource[s].load (std::memory_order_relaxed);
    const bool sidechainWanted = source != 0 && stripInputs != nullptr;
    int channels = std::min (std::max (ins, outs), kMaxCopiedSlotChannels);

    if (sidechainWanted)
    {
        processThroughSlotBuffer (slot, std::max (channels, kMinSidechainSlotChannels), buffer, stripInputs);
        return;
    }

    channels = std::max (channels, kMinSlotChannels);

    if (ins > kDirectPathMaxChannels || outs > kDirectPathMaxChannels || source != 0)
    {
        processThroughSlotBuffer (slot, channels, buffer, stripInputs);
        return;
    }

    // In place on the strip's buffer. An instance prepared for fewer samples
    // than this block passes it through rather than overrun.
    if (buffer.getNumSamples() > preparedBlockSize_[s])
        return;

    if (! direct_[s]->processDirect (buffer))
        instance.processBlock (buffer, midiBuffer);
}

void ServerChannelStrip::processThroughSlotBuffer (int slot, int channels, juce::AudioBuffer<float>& buffer,
                                                   const juce::AudioBuffer<float>* stripInputs)
{
    const auto s = static_cast<size_t> (slot);
    auto& slotBuffer = slotBuffers[s];
    const int numSamples = buffer.getNumSamples();

    // Nothing can be resized here: a slot buffer too small for the block, or
    // larger than the instance was prepared for, passes the block through.
    if (slotBuffer.getNumChannels() < channels || slotBuffer.getNumSamples() < numSamples
        || slotBuffer.getNumSamples() > preparedBlockSize_[s])
        return;

    if (numSamples > 0)
    {
        slotBuffer.copyFrom (0, 0, buffer, 0, 0, numSamples);
        slotBuffer.copyFrom (1, 0, buffer, 1, 0, numSamples);
    }

    // The plug-in reads every channel of the buffer, beyond the ones copied
    // in: the rest must be silence, not its own previous block.
    for (int channel = 2; channel < slotBuffer.getNumChannels(); ++channel)
        slotBuffer.clear (channel, 0, slotBuffer.getNumSamples());

    const int source = sidechainSource[s].load (std::memory_order_relaxed);

    if (source >= 1 && source <= kMaxSidechainSource && stripInputs != nullptr && numSamples > 0)
    {
        const auto& sidechain = stripInputs[source - 1];

        if (sidechain.getNumSamples() >= numSamples && sidechain.getNumChannels() >= 1)
        {
            slotBuffer.copyFrom (2, 0, sidechain, 0, 0, numSamples);

            if (sidechain.getNumChannels() >= 2 && channels >= kMinSidechainSlotChannels)
                slotBuffer.copyFrom (3, 0, sidechain, 1, 0, numSamples);
        }
    }

    plugins[s]->processBlock (slotBuffer, midiBuffer);

    if (numSamples > 0)
    {
        buffer.copyFrom (0, 0, slotBuffer, 0, 0, numSamples);
        buffer.copyFrom (1, 0, slotBuffer, 1, 0, numSamples);
    }
}

void ServerChannelStrip::reportCrash (int slot) noexcept
{
    if (! onPluginCrashed)
        return;

    // The one allocation of the block path: a crash is rare and the report
    // must reach the message thread.
    try
    {
        const auto generation = slotGeneration[static_cast<size_t> (slot)].load (std::memory_order_relaxed);
        const auto timeMs = juce::Time::currentTimeMillis();

        // Dropped by the framework when its message manager is gone or
        // shutting down.
        juce::MessageManager::callAsync ([callback = onPluginCrashed, index = stripIndex, slot, generation, timeMs]
                                         {
                                             callback (index, slot, generation, timeMs);
                                         });
    }
    catch (...)
    {
    }
}

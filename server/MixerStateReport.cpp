/*
 * Builds the MixerState record for clients from the engine's atomics and from each strip's name
 * and plug-in data, read under the strip's locks. Each helper takes its strip's lock for its own
 * read only, so a strip's plug-in presence, latency and slots are read under separate lock holds.
 */
#include "server/MixerStateReport.h"

#include "diagnostics/ResidentMemory.h"
#include "engine/EngineState.h"
#include "engine/ServerChannelStrip.h"

namespace
{

constexpr float kCpuOverloadThreshold = 0.95f;

uint8_t asFlag (bool value) noexcept
{
    return value ? 1 : 0;
}

bool holdsAnyPlugin (ServerChannelStrip& strip)
{
    const juce::ScopedLock lock (strip.pluginLock);

    for (const auto& plugin : strip.plugins)
        if (plugin != nullptr)
            return true;

    return false;
}

uint32_t totalLatencySamples (ServerChannelStrip& strip)
{
    const juce::ScopedLock lock (strip.pluginLock);
    uint32_t total = 0;

    for (const auto& plugin : strip.plugins)
        if (plugin != nullptr)
            total += static_cast<uint32_t> (juce::jmax (0, plugin->getLatencySamples()));

    return total;
}

juce::String stripName (ServerChannelStrip& strip)
{
    const juce::ScopedLock lock (strip.nameLock);
    return strip.name;
}

void fillSlots (ServerChannelStrip& strip, ToviNet::MixerChannelState& state)
{
    const juce::ScopedLock lock (strip.pluginLock);

    for (size_t s = 0; s < state.slots.size(); ++s)
    {
        auto& slot = state.slots[s];
        slot.bypass = strip.slotState[s].load();
        slot.sidechainSource = strip.sidechainSource[s].load();

        // A loaded plug-in's name wins; an empty slot reports its stored slot name when it has
        // one, and otherwise keeps the record's default.
        if (const auto& plugin = strip.plugins[s]; plugin != nullptr)
            slot.pluginName = plugin->getName();
        else if (strip.slotName[s].isNotEmpty())
            slot.pluginName = strip.slotName[s];
    }
}

} // namespace

ToviNet::MixerStatePayload MixerStateReport::build (EngineState& engine, float dspLoad)
{
    ToviNet::MixerStatePayload report;

    const double sampleRate = engine.currentSampleRate_.load();
    const int blockSize = engine.currentBlockSize_.load();

    report.numChannels = static_cast<uint32_t> (kMaxChannels);
    report.sampleRate = static_cast<uint32_t> (sampleRate);
    report.blockSize = static_cast<uint32_t> (blockSize);
    report.cpuLoad = dspLoad;
    // Kilobytes shifted right by 10 give whole megabytes: 524288 KB is 512 MB.
    report.memoryMB = static_cast<float> (queryResidentKb() >> 10);
    // Overload means a load above 0.95; a load of exactly 0.95 is not flagged.
    report.cpuOverload = asFlag (dspLoad > kCpuOverloadThreshold);

    // The time the load stands for: 128 frames at 48000 Hz with a load of 0.5 give about 1333.3
    // µs. It stays at its default while the sample rate is not positive.
    if (sampleRate > 0.0)
        report.processTimeUs = static_cast<float> (blockSize) / static_cast<float> (sampleRate) * dspLoad * 1'000'000.0f;

    for (const auto& strip : engine.strips_)
        if (holdsAnyPlugin (*strip))
            ++report.activeChannels;

    report.anySolo = asFlag (engine.soloCount_.load() > 0);

    for (size_t i = 0; i < report.channels.size(); ++i)
    {
        auto& strip = *engine.strips_[i];
        const auto& routing = engine.routing_[i];
        auto& state = report.channels[i];

        // Wire channel numbers start at 1.
        state.channel = static_cast<uint32_t> (i + 1);
        state.name = stripName (strip);
        state.inputGainDb = strip.inputGainDb.load();
        state.outputGainDb = strip.outputGainDb.load();
        state.pan = strip.pan.load();
        state.mute = asFlag (strip.mute.load());
        state.solo = asFlag (strip.soloed.load());
        state.fxBypass = asFlag (strip.fxBypass.load());
        state.active = 1;
        state.inL = routing.inL.load();
        state.inR = routing.inR.load();
        state.outL = routing.outL.load();
        state.outR = routing.outR.load();
        state.latencySamples = totalLatencySamples (strip);
        fillSlots (strip, state);
    }

    return report;
}

#include "engine/StripJob.h"

#include "engine/EngineState.h"
#include "engine/ServerChannelStrip.h"
#include "net/ToviMeterBroadcaster.h"

namespace
{

// Two strips that name the same output channel add up in it; the first
// write of a channel in the block replaces what an earlier block left there.
void addIntoBus (juce::AudioBuffer<float>& bus, BusChannelSet& written, int busChannel, const float* source,
                 int numSamples, int numBusChannels) noexcept
{
    if (busChannel < 0 || busChannel >= numBusChannels || busChannel >= bus.getNumChannels())
        return;

    if (written.contains (busChannel))
    {
        juce::FloatVectorOperations::add (bus.getWritePointer (busChannel), source, numSamples);
    }
    else
    {
        juce::FloatVectorOperations::copy (bus.getWritePointer (busChannel), source, numSamples);
        written.insert (busChannel);
    }
}

} // namespace

void stripJobFn (void* context, int stripIndex, int threadSlot) noexcept
{
    auto& job = *static_cast<StripJobContext*> (context);
    auto& state = *job.owner;
    const int n = job.numSamples;

    if (stripIndex < 0 || stripIndex >= kMaxChannels || threadSlot < 0 || threadSlot >= kSvrMaxThreadBuses)
        return;

    const auto i = static_cast<size_t> (stripIndex);
    auto& in = state.stripInputBuffers_[i];
    auto& out = state.stripOutputBuffers_[i];

    if (in.getNumChannels() < 2 || in.getNumSamples() < n || out.getNumChannels() < 2 || out.getNumSamples() < n)
        return;

    auto* strip = state.strips_[i].get();

    // Relaxed: a load or removal takes effect from the next block that reads
    // it. A strip without plug-ins produces nothing, so its input is not
    // even copied.
    if (strip == nullptr || strip->loadedPluginCount.load (std::memory_order_relaxed) == 0)
        return;

    juce::FloatVectorOperations::copy (out.getWritePointer (0), in.getReadPointer (0), n);
    juce::FloatVectorOperations::copy (out.getWritePointer (1), in.getReadPointer (1), n);

    auto* meters = job.meteringOn ? state.meterBroadcaster_ : nullptr;

    if (meters != nullptr)
        meters->inputMeters[i].process (out.getReadPointer (0), out.getReadPointer (1), n);

    strip->processBlock (out, job.anySolo, state.stripInputBuffers_.data());

    if (meters != nullptr)
        meters->outputMeters[i].process (out.getReadPointer (0), out.getReadPointer (1), n);

    auto& bus = state.threadBuses_[static_cast<size_t> (threadSlot)];
    auto& written = state.threadBusWritten_[static_cast<size_t> (threadSlot)];

    if (bus.getNumSamples() >= n)
    {
        const auto target = resolveStripOutput (state.routing_[i]);
        addIntoBus (bus, written, target.left, out.getReadPointer (0), n, job.numBusChannels);
        addIntoBus (bus, written, target.right, out.getReadPointer (1), n, job.numBusChannels);
    }

    auto& fifo = state.tcpSendFifos_[i];

    // Relaxed: a start or stop takes effect from the next block that reads it.
    if (job.tcpStreamOn && fifo.active.load (std::memory_order_relaxed))
        fifo.append (out.getReadPointer (0), out.getReadPointer (1), n);
}

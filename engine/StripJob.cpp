#include "engine/StripJob.h"

#include "engine/EngineState.h"
#include "engine/ServerChannelStrip.h"
#include "net/ToviMeterBroadcaster.h"

void stripJobFn (void* context, int stripIndex, int) noexcept
{
    // Read once: after a block whose renderer was stopped under it, a job
    // may outlive the clock thread's context.
    const auto job = *static_cast<const StripJobContext*> (context);
    auto& state = *job.owner;
    const int n = job.numSamples;

    if (stripIndex < 0 || stripIndex >= kMaxChannels)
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

    auto& fifo = state.tcpSendFifos_[i];

    // Relaxed: a start or stop takes effect from the next block that reads it.
    if (job.tcpStreamOn && fifo.active.load (std::memory_order_relaxed))
        fifo.append (out.getReadPointer (0), out.getReadPointer (1), n);

    // Release: the clock thread that sees the block number sees the output.
    state.stripRenderedInBlock_[i].store (job.blockNumber, std::memory_order_release);
}

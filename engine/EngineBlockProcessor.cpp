#include "engine/EngineBlockProcessor.h"

#include "diagnostics/ServerLog.h"
#include "engine/EngineState.h"
#include "engine/OutputFade.h"
#include "engine/ParallelStripRenderer.h"
#include "engine/ServerChannelStrip.h"
#include "engine/StripJob.h"
#include "platform/MonotonicClock.h"

void EngineBlockProcessor::processBlock (EngineState& state, int numSamples) noexcept
{
    if (numSamples < kSvrMinBlockSize || numSamples > kSvrMaxBlockSize)
        return;

    const juce::ScopedNoDenormals noDenormals;
    const tovi::RTAudioScope realtimeScope;

    const auto startNs = static_cast<uint64_t> (tovi::platform::monotonicNanos());
    state.cbIntervalStats_.recordBlockStart (startNs);

    int remaining = 0;
    int length = 0;
    state.takeFadeBlock (remaining, length);

    for (float* channel : state.virtualOutputs_)
        if (channel != nullptr)
            juce::FloatVectorOperations::clear (channel, numSamples);

    // Relaxed: the move or swap handler's flag is a plain switch, read once per block.
    if (state.reorderInProgress_.load (std::memory_order_relaxed))
    {
        state.rampGain_ = 0.0f;
        return;
    }

    routeInputs (state, numSamples);
    renderStrips (state, numSamples);
    OutputFade::apply (state, remaining, length, numSamples);

    const auto endNs = static_cast<uint64_t> (tovi::platform::monotonicNanos());

    if (endNs > startNs)
        state.lastCallbackMicros_.store (static_cast<float> (static_cast<double> (endNs - startNs) / 1000.0),
                                         std::memory_order_relaxed);
}

void EngineBlockProcessor::routeInputs (EngineState& state, int numSamples) noexcept
{
    for (size_t i = 0; i < state.stripInputBuffers_.size(); ++i)
    {
        auto& buffer = state.stripInputBuffers_[i];

        if (buffer.getNumChannels() < 2 || buffer.getNumSamples() < numSamples)
            continue;

        const auto source = resolveStripInput (state.routing_[i]);
        const int sides[2] = { source.left, source.right };

        for (int side = 0; side < 2; ++side)
        {
            const float* input = sides[side] >= 0 ? state.virtualInputs_[static_cast<size_t> (sides[side])] : nullptr;

            if (input != nullptr)
                juce::FloatVectorOperations::copy (buffer.getWritePointer (side), input, numSamples);
            else
                juce::FloatVectorOperations::clear (buffer.getWritePointer (side), numSamples);
        }
    }
}

void EngineBlockProcessor::renderStrips (EngineState& state, int numSamples) noexcept
{
    // Never 0, the number that no strip carries before its first block.
    if (++state.renderBlockNumber_ == 0)
        ++state.renderBlockNumber_;

    StripJobContext context;
    context.owner = &state;
    context.blockNumber = state.renderBlockNumber_;
    context.numSamples = numSamples;
    // Relaxed: independent switches, each read once for the whole block.
    context.anySolo = state.soloCount_.load (std::memory_order_relaxed) > 0;
    context.meteringOn = state.serverRunning_.load (std::memory_order_relaxed);
    context.tcpStreamOn = state.tcpAudioStreamOn_.load (std::memory_order_relaxed);

    if (auto* renderer = state.renderer_.get(); renderer != nullptr)
        renderer->runJobs (&stripJobFn, &context, kMaxChannels, helpersWanted (state));
    else
        for (int j = 0; j < kMaxChannels; ++j)
            stripJobFn (&context, j, 0);

    mixStrips (state, numSamples);
}

void EngineBlockProcessor::mixStrips (EngineState& state, int numSamples) noexcept
{
    // In strip order, whichever thread rendered a strip: floating-point sums
    // depend on their order, and the block must not depend on the threads.
    // After a block whose renderer was stopped under it, a strip still being
    // rendered carries an older number and is left out.
    for (size_t i = 0; i < state.stripOutputBuffers_.size(); ++i)
    {
        // Acquire: pairs with the job's release, after its output was complete.
        if (state.stripRenderedInBlock_[i].load (std::memory_order_acquire) != state.renderBlockNumber_)
            continue;

        const auto& out = state.stripOutputBuffers_[i];
        const auto target = resolveStripOutput (state.routing_[i]);
        const int channels[2] = { target.left, target.right };

        for (int side = 0; side < 2; ++side)
            if (channels[side] >= 0 && channels[side] < kSvrVirtualChannels)
                if (float* output = state.virtualOutputs_[static_cast<size_t> (channels[side])]; output != nullptr)
                    juce::FloatVectorOperations::add (output, out.getReadPointer (side), numSamples);
    }
}

int EngineBlockProcessor::helpersWanted (const EngineState& state) noexcept
{
    int servedStrips = 0;

    // Relaxed: a load or removal takes effect from the next block that reads it.
    for (const auto& strip : state.strips_)
        servedStrips += (strip != nullptr && strip->loadedPluginCount.load (std::memory_order_relaxed) > 0) ? 1 : 0;

    return servedStrips - 1;
}

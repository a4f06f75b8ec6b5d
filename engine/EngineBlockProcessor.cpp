#include "engine/EngineBlockProcessor.h"

#include "diagnostics/ServerLog.h"
#include "engine/EngineState.h"
#include "engine/OutputFade.h"
#include "engine/ParallelStripRenderer.h"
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
    bool used[kSvrVirtualChannels] {};

    for (const auto& routing : state.routing_)
    {
        const auto target = resolveStripOutput (routing);

        if (target.left >= 0)
            used[target.left] = true;

        if (target.right >= 0)
            used[target.right] = true;
    }

    auto* renderer = state.renderer_.get();
    const int numRenderThreads = 1 + (renderer != nullptr ? renderer->getNumWorkers() : 0);

    auto usableBus = [&] (int k) -> juce::AudioBuffer<float>* {
        auto& bus = state.threadBuses_[static_cast<size_t> (k)];
        return bus.getNumChannels() > 0 && bus.getNumSamples() >= numSamples ? &bus : nullptr;
    };

    for (int k = 0; k < numRenderThreads; ++k)
        if (auto* bus = usableBus (k))
            for (int c = 0; c < juce::jmin (bus->getNumChannels(), kSvrVirtualChannels); ++c)
                if (used[c])
                    juce::FloatVectorOperations::clear (bus->getWritePointer (c), numSamples);

    StripJobContext context;
    context.owner = &state;
    context.numSamples = numSamples;
    context.numBusChannels = kSvrVirtualChannels;
    // Relaxed: independent switches, each read once for the whole block.
    context.anySolo = state.soloCount_.load (std::memory_order_relaxed) > 0;
    context.meteringOn = state.serverRunning_.load (std::memory_order_relaxed);
    context.tcpStreamOn = state.tcpAudioStreamOn_.load (std::memory_order_relaxed);

    auto completion = ParallelStripRenderer::Completion::allJobsDone;

    if (renderer != nullptr)
        completion = renderer->runJobs (&stripJobFn, &context, kMaxChannels);
    else
        for (int j = 0; j < kMaxChannels; ++j)
            stripJobFn (&context, j, 0);

    // After an abandoned block a worker may still be writing its bus: only
    // the clock thread's own bus is safe to read then.
    const int busesToMix = completion == ParallelStripRenderer::Completion::abandoned ? 1 : numRenderThreads;

    for (int c = 0; c < kSvrVirtualChannels; ++c)
    {
        float* output = state.virtualOutputs_[static_cast<size_t> (c)];

        if (! used[c] || output == nullptr)
            continue;

        for (int k = 0; k < busesToMix; ++k)
            if (auto* bus = usableBus (k); bus != nullptr && c < bus->getNumChannels())
                juce::FloatVectorOperations::add (output, bus->getReadPointer (c), numSamples);
    }
}

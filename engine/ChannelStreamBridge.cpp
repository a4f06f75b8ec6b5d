/*
 * Moves one block between the virtual channels and the audio server's per-channel streams. pull
 * fills a served channel's pair of virtual inputs from its stream, and push queues its pair of
 * virtual outputs back. A channel is served only while the audio server exists and the channel's
 * strip exists and holds at least one plug-in.
 */
#include "engine/ChannelStreamBridge.h"

#include "engine/EngineState.h"
#include "engine/ServerChannelStrip.h"
#include "net/ToviAudioServer.h"

namespace
{

ToviNet::AudioChannelStream* servedStream (EngineState& state, int stripIndex) noexcept
{
    const auto* strip = state.strips_[static_cast<size_t> (stripIndex)].get();

    // Relaxed: a load or removal takes effect from the next block that reads it.
    if (state.audioServer_ == nullptr || strip == nullptr || strip->loadedPluginCount.load (std::memory_order_relaxed) == 0)
        return nullptr;

    // Strip index i maps to stream number i + 1, so strip 0 uses stream 1. A null stream leaves
    // the channel unserved.
    return state.audioServer_->getStream (stripIndex + 1);
}

} // namespace

void ChannelStreamBridge::pull (EngineState& state, int numSamples) noexcept
{
    // Blocks larger than the virtual buffers, or empty, are refused outright.
    if (numSamples < kSvrMinBlockSize || numSamples > kSvrMaxBlockSize)
        return;

    for (int i = 0; i < kMaxChannels; ++i)
    {
        float* left = state.virtualInputs_[static_cast<size_t> (2 * i)];
        float* right = state.virtualInputs_[static_cast<size_t> (2 * i + 1)];

        // Channel pairs without both buffers are skipped.
        if (left == nullptr || right == nullptr)
            continue;

        if (auto* stream = servedStream (state, i))
            stream->pullBlock (left, right, numSamples);
    }
}

void ChannelStreamBridge::push (EngineState& state, int numSamples) noexcept
{
    if (numSamples < kSvrMinBlockSize || numSamples > kSvrMaxBlockSize)
        return;

    for (int i = 0; i < kMaxChannels; ++i)
    {
        const float* left = state.virtualOutputs_[static_cast<size_t> (2 * i)];
        const float* right = state.virtualOutputs_[static_cast<size_t> (2 * i + 1)];

        if (left == nullptr || right == nullptr)
            continue;

        if (auto* stream = servedStream (state, i))
            stream->queueReturnPacket (left, right, numSamples);
    }
}

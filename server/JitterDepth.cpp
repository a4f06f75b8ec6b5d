/*
 * Turns the window's jitter depth, a multiple of the block size, into frames, the slider label and
 * the log line, and writes it into every audio stream. The result of depthSamples feeds
 * applyToStreams, whose stream count feeds appliedLine.
 */
#include "server/JitterDepth.h"

#include "net/ToviAudioServer.h"

#include <algorithm>

namespace
{

constexpr int kFallbackBlockSize = 128;
constexpr int kMaxBlocksPerDepth = 16;
constexpr uint32_t kMinReorderWindowPackets = 8;

} // namespace

juce::String JitterDepth::labelText (int depth, double sampleRate, int blockSize)
{
    // Example: depth 2 at 48000 Hz and 128 frames is 256 frames, or 5.3 ms, shown as "2×  (~5.3ms
    // @ 48k/128)".
    const double ms = sampleRate > 0.0 && blockSize > 0 ? (double) (blockSize * depth) / sampleRate * 1000.0 : 0.0;

    return juce::String::fromUTF8 ("Jitter Depth:  ") + juce::String (depth) + juce::String::fromUTF8 ("×")
           + "  (~" + juce::String (ms, 1) + "ms @ " + juce::String ((int) (sampleRate / 1000.0)) + "k/"
           + juce::String (blockSize) + ")";
}

int JitterDepth::depthSamples (int depth, int blockSize) noexcept
{
    // Depth 2 with no block size gives 2 × 128 = 256 frames.
    return blockSize > 0 ? blockSize * depth : depth * kFallbackBlockSize;
}

int JitterDepth::applyToStreams (ToviNet::ToviAudioServer& audioServer, int samples)
{
    int count = 0;

    for (int channel = 1; channel <= ToviNet::ToviAudioServer::kNumChannels; ++channel)
    {
        auto* stream = audioServer.getStream (channel);

        if (stream == nullptr)
            continue;

        // A stream keeps the block size it was created with, which need not
        // be the engine's now: at least one of its blocks, at most sixteen.
        const int streamBlock = stream->blockSize;
        // Example: with 128-frame stream blocks, 8192 samples become 2048 frames and 64 samples
        // become 128.
        const int frames = streamBlock > samples ? streamBlock : std::min (samples, kMaxBlocksPerDepth * streamBlock);
        // The window is the number of stream blocks in the frames, at least 8: 2048 frames of 128
        // give 16, and 256 frames give 8.
        const auto window = std::max (kMinReorderWindowPackets,
                                      static_cast<uint32_t> (frames) / static_cast<uint32_t> (std::max (1, streamBlock)));

        stream->setJitterBuffering (static_cast<uint32_t> (frames), window);
        ++count;
    }

    return count;
}

juce::String JitterDepth::appliedLine (int depth, int samples, int channels, const juce::Time& when,
                                       const ToviNet::AudioPacketCounters& counters)
{
    // Each counter is loaded separately, so the line is a snapshot of each counter, not of all of
    // them at one moment.
    return "[N-M1] setJitterDepth x" + juce::String (depth) + " samples=" + juce::String (samples)
           + juce::String::fromUTF8 (" → ") + juce::String (channels) + " ch | repriming @"
           + when.toString (false, true, true, false) + " | rx=" + juce::String (counters.rxCount.load())
           + " gap=" + juce::String (counters.gapCount.load()) + " capDrop=" + juce::String (counters.capDropCount.load())
           + " sendDrop=" + juce::String (counters.sendDropCount.load());
}

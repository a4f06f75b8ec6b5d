#pragma once

#include <juce_core/juce_core.h>

namespace ToviNet
{
class ToviAudioServer;
struct AudioPacketCounters;
} // namespace ToviNet

constexpr int kSvrJitterDepthMin = 1;
constexpr int kSvrJitterDepthMax = 16;
constexpr int kSvrJitterDepthDefault = 2;
// The depth is applied this long after the last slider movement, so that a
// drag across the range reprimes the streams once, not at every step.
constexpr int kSvrJitterDebounceMs = 150;

// The jitter depth the window sets for every channel stream at once, as a
// multiple of the block size: what the slider shows and what applying it
// writes into the streams and the log. Message thread only (the streams'
// fields themselves are atomics that the engine picks up at its next block).
struct JitterDepth
{
    JitterDepth() = delete;

    // The slider's label for a depth at the given format: the depth and its
    // length in milliseconds, 0 ms for a format that is not positive.
    static juce::String labelText (int depth, double sampleRate, int blockSize);

    // Frames to buffer for a depth at the engine's block size; 128 frames a
    // step when the block size is not positive.
    static int depthSamples (int depth, int blockSize) noexcept;

    // Gives every stream that exists, running or not, the depth in frames
    // (held between one and sixteen of the stream's own blocks), the reorder
    // window that goes with it, and restarts its priming. Returns the number
    // of streams updated.
    static int applyToStreams (ToviNet::ToviAudioServer& audioServer, int samples);

    // The server-log line that reports an application.
    static juce::String appliedLine (int depth, int samples, int channels, const juce::Time& when,
                                     const ToviNet::AudioPacketCounters& counters);
};

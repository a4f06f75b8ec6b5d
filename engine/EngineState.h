#pragma once

#include "engine/ChannelSendFifo.h"
#include "engine/EngineConstants.h"
#include "engine/ServerRouting.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class ParallelStripRenderer;
class RtLogRing;
class ServerChannelStrip;

namespace ToviNet
{
class ToviAudioServer;
class ToviMeterBroadcaster;
} // namespace ToviNet

// Callback-interval statistics: written by the engine clock thread at the
// start of every block, read and reset (exchange with 0) by the housekeeping tick.
struct CallbackIntervalStats
{
    std::atomic<uint64_t> lastStartNs { 0 };
    std::atomic<uint64_t> sumNs { 0 };
    std::atomic<uint64_t> sumSqNs { 0 };
    std::atomic<uint32_t> count { 0 };

    // Engine clock thread: notes the start of a block.
    void recordBlockStart (uint64_t startNs) noexcept;
};

// The engine's gap-alert and dead-receive counters, zeroed by every server
// start. Relaxed: each is used on its own.
struct GapAlertCounters
{
    std::atomic<uint32_t> gapAlertConsec_ { 0 };
    std::atomic<uint32_t> rxDeadSeconds_ { 0 };
    std::atomic<uint32_t> gapAlertFireCount_ { 0 };
    std::atomic<int64_t> gapAlertRunStartMs_ { 0 };

    void reset() noexcept
    {
        gapAlertConsec_.store (0, std::memory_order_relaxed);
        rxDeadSeconds_.store (0, std::memory_order_relaxed);
        gapAlertFireCount_.store (0, std::memory_order_relaxed);
        gapAlertRunStartMs_.store (0, std::memory_order_relaxed);
    }
};

// Everything the audio engine reads and writes while it renders: the strips
// and their routing, the 128-channel virtual device, the strip buffers, the renderer, the output fade, the monitoring FIFOs and the flags
// the server core sets. The server object owns one (it is large: allocate it
// on the heap) and hands the engine's threads a reference to it.
//
// Threads: buffers are sized, and the renderer started and stopped, only
// while no engine clock thread runs (the engine switch). Fields that other
// threads change while the engine runs are atomics, each read once per use.
struct alignas (64) EngineState
{
    // Creates the 64 strips (each with its index) and the default routing:
    // strip i reads and writes virtual channels 2i and 2i + 1.
    EngineState();

    // Stops the renderer (joining its workers) before the buffers and the
    // strips go. The engine clock thread must have ended already.
    ~EngineState();

    EngineState (const EngineState&) = delete;
    EngineState& operator= (const EngineState&) = delete;

    // Engine switch, while no render thread runs: stores the format, points
    // the virtual channels at their storage and sizes the strip buffers to
    // 2 channels x blockSize (a buffer of that shape keeps its contents).
    // Refuses a block size outside 1 to 2048 or a rate that is not positive,
    // changing nothing.
    juce::Result prepareBuffers (double sampleRate, int blockSize);

    // Engine switch, while no engine clock thread runs: the output fades in
    // over lengthBlocks blocks from silence.
    void startFadeFromSilence (int lengthBlocks) noexcept;

    // Channel move and swap handlers, any thread: a fade of kSvrReorderFadeBlocks
    // from the gain the blocks during the move left behind. Both counters
    // change in one store.
    void startReorderFade() noexcept;

    // The fade counters as one value (remaining in the low, length in the high 32 bits).
    int rampBlocksRemaining() const noexcept;
    int rampLengthBlocks() const noexcept;

    // Engine clock thread, once per block: reads both counters and counts
    // one block off a running fade. A handler's store between the read and
    // the count-down wins and takes effect in the next block.
    void takeFadeBlock (int& remaining, int& length) noexcept;

    // Ends a running fade at once (the fade counters' remaining := 0), unless
    // a handler has just started a new one.
    void endFadeEarly (int remainingSeen, int lengthSeen) noexcept;

    //==============================================================================
    std::array<std::unique_ptr<ServerChannelStrip>, kMaxChannels> strips_;
    std::array<ServerRouting, kMaxChannels> routing_;

    std::array<juce::AudioBuffer<float>, kMaxChannels> stripInputBuffers_;
    std::array<juce::AudioBuffer<float>, kMaxChannels> stripOutputBuffers_;
    // Per strip, the number of the last block whose job left the strip's
    // output in stripOutputBuffers_, stored by the job's render thread once
    // the output is complete and read by the engine clock thread, which mixes
    // the strips that rendered in its block. Mixed in strip order, the block
    // is the same to the bit whichever thread rendered a strip.
    std::array<std::atomic<uint32_t>, kMaxChannels> stripRenderedInBlock_ {};
    // Engine clock thread only: the number of the block being rendered.
    uint32_t renderBlockNumber_ = 0;
    std::unique_ptr<ParallelStripRenderer> renderer_;

    // The engine's format; atomics because the control thread reads them.
    std::atomic<double> currentSampleRate_ { 44100.0 };
    std::atomic<int> currentBlockSize_ { 512 };

    // Output fade gains: engine clock thread only (and the engine switch
    // while no clock thread runs).
    float rampGain_ = 0.0f;
    float rampOriginGain_ = 0.0f;

    // Second 0-based strip index x 65536 + first index of the last channel
    // move or swap; -1 before the first. Only printed.
    std::atomic<int> pendingReorderPair_ { -1 };

    CallbackIntervalStats cbIntervalStats_;
    GapAlertCounters gapAlert_;

    // Duration of the last rendered block in microseconds.
    std::atomic<float> lastCallbackMicros_ { 0.0f };

    std::atomic<bool> reorderInProgress_ { false };
    std::atomic<int> soloCount_ { 0 };
    std::atomic<bool> serverRunning_ { false };
    std::atomic<bool> tcpAudioStreamOn_ { false };

    std::array<ChannelSendFifo, kMaxChannels> tcpSendFifos_;

    alignas (64) float virtualInputStorage_[kSvrVirtualChannels][kSvrVirtualChannelFrames] {};
    alignas (64) float virtualOutputStorage_[kSvrVirtualChannels][kSvrVirtualChannelFrames] {};
    std::array<float*, kSvrVirtualChannels> virtualInputs_ {};
    std::array<float*, kSvrVirtualChannels> virtualOutputs_ {};

    // Owned by the server object, which sets them before the engine starts;
    // the engine leaves out what is null (no streams, no meters, no log ring).
    ToviNet::ToviAudioServer* audioServer_ = nullptr;
    ToviNet::ToviMeterBroadcaster* meterBroadcaster_ = nullptr;
    RtLogRing* rtLogRing_ = nullptr;

private:
    static uint64_t packFade (int remaining, int length) noexcept;

    // rampBlocksRemaining_ (low 32 bits) and rampLengthBlocks_ (high 32
    // bits), so that a handler starts a fade with one store. Sequentially
    // consistent defaults: the value orders nothing else.
    std::atomic<uint64_t> rampCounters_ { 0 };
};

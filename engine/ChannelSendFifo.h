#pragma once

#include "engine/EngineConstants.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

// One channel's TCP monitoring FIFO: the processed stereo output of the
// channel's strip, block by block, on its way to the clients in chunks of
// kSvrTcpAudioPacketFrames frames.
//
// One producer, one consumer, neither ever blocks: the render thread that
// runs the strip's job appends (no lock, no allocation, drops what does not
// fit); the message thread takes whole chunks. reset() may run on a client
// handler thread while both are active: positions always stay inside the
// arrays, so the worst outcome is one stale or partial chunk.
class ChannelSendFifo
{
public:
    ChannelSendFifo() = default;
    ChannelSendFifo (const ChannelSendFifo&) = delete;
    ChannelSendFifo& operator= (const ChannelSendFifo&) = delete;

    // Render thread: appends up to the free space (8191 frames at most are
    // held); the part of the block that does not fit is dropped.
    void append (const float* leftIn, const float* rightIn, int numFrames) noexcept;

    // Frames waiting to be taken.
    int readyFrames() const noexcept { return fifo.getNumReady(); }

    // Message thread: moves the oldest numFrames frames, interleaved left
    // then right, into interleavedOut. Returns false, taking nothing, when
    // fewer are ready.
    bool takeInterleaved (float* interleavedOut, int numFrames) noexcept;

    // Empties the FIFO (write position first, then the read position); the
    // sequence counter runs on.
    void reset() noexcept { fifo.reset(); }

    // Monitoring of this channel is on.
    std::atomic<bool> active { false };

    // Sequence number of the channel's next AudioData packet; message thread only.
    uint32_t sequence = 0;

private:
    juce::AbstractFifo fifo { kSvrTcpFifoFrames };
    float left[kSvrTcpFifoFrames] {};
    float right[kSvrTcpFifoFrames] {};
};

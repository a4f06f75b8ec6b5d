/*
 * Builds the engine state and keeps its lock-free counters. prepareBuffers points the 128 virtual
 * channels at their storage and sizes the strip buffers for a format. The output fade's remaining
 * and total block counts share one 64-bit atomic, so the clock thread and the handlers update both
 * together by compare-and-exchange.
 */
#include "engine/EngineState.h"

#include "engine/ParallelStripRenderer.h"
#include "engine/ServerChannelStrip.h"

void CallbackIntervalStats::recordBlockStart (uint64_t startNs) noexcept
{
    // Relaxed: the sums are statistics, read as a set only roughly once a second.
    const uint64_t previous = lastStartNs.exchange (startNs, std::memory_order_relaxed);

    // The first block, which has no previous start, and a clock that did not move forward add no
    // interval, so the unsigned subtraction never wraps.
    if (previous == 0 || startNs <= previous)
        return;

    const uint64_t interval = startNs - previous;
    sumNs.fetch_add (interval, std::memory_order_relaxed);
    sumSqNs.fetch_add (interval * interval, std::memory_order_relaxed);
    count.fetch_add (1, std::memory_order_relaxed);
}

EngineState::EngineState()
{
    for (int i = 0; i < kMaxChannels; ++i)
    {
        strips_[static_cast<size_t> (i)] = std::make_unique<ServerChannelStrip>();
        strips_[static_cast<size_t> (i)]->stripIndex = i;
        // Strip i starts on virtual channels 2i and 2i+1 on both sides; for example, strip 3 uses
        // 6 and 7.
        routing_[static_cast<size_t> (i)].set (2 * i, 2 * i + 1, 2 * i, 2 * i + 1);
    }
}

EngineState::~EngineState()
{
    renderer_.reset();
}

juce::Result EngineState::prepareBuffers (double sampleRate, int blockSize)
{
    if (! isEngineFormatValid (sampleRate, blockSize))
        return juce::Result::fail ("unsupported audio format: " + juce::String (sampleRate) + " Hz, "
                                   + juce::String (blockSize) + " frames (the block size must be 1 to "
                                   + juce::String (kSvrMaxBlockSize) + ")");

    currentSampleRate_.store (sampleRate);
    currentBlockSize_.store (blockSize);

    for (int c = 0; c < kSvrVirtualChannels; ++c)
    {
        virtualInputs_[static_cast<size_t> (c)] = virtualInputStorage_[c];
        virtualOutputs_[static_cast<size_t> (c)] = virtualOutputStorage_[c];
    }

    // Resizes only when the shape changes, so preparing again with the same format keeps the
    // contents and does not allocate.
    auto sizeStereo = [blockSize] (juce::AudioBuffer<float>& buffer) {
        if (buffer.getNumChannels() != 2 || buffer.getNumSamples() != blockSize)
        {
            buffer.setSize (2, blockSize);
            buffer.clear();
        }
    };

    for (auto& buffer : stripInputBuffers_)
        sizeStereo (buffer);

    for (auto& buffer : stripOutputBuffers_)
        sizeStereo (buffer);

    return juce::Result::ok();
}

uint64_t EngineState::packFade (int remaining, int length) noexcept
{
    // Remaining goes in the low 32 bits and length in the high 32 bits. For example, remaining 2
    // and length 4 pack to 0x0000000400000002.
    return static_cast<uint32_t> (remaining) | (static_cast<uint64_t> (static_cast<uint32_t> (length)) << 32);
}

void EngineState::startFadeFromSilence (int lengthBlocks) noexcept
{
    rampCounters_.store (packFade (lengthBlocks, lengthBlocks));
    rampGain_ = 0.0f;
    rampOriginGain_ = 0.0f;
}

void EngineState::startReorderFade() noexcept
{
    rampCounters_.store (packFade (kSvrReorderFadeBlocks, kSvrReorderFadeBlocks));
}

int EngineState::rampBlocksRemaining() const noexcept
{
    return static_cast<int> (static_cast<uint32_t> (rampCounters_.load()));
}

int EngineState::rampLengthBlocks() const noexcept
{
    return static_cast<int> (static_cast<uint32_t> (rampCounters_.load() >> 32));
}

void EngineState::takeFadeBlock (int& remaining, int& length) noexcept
{
    // One load yields both counters, so remaining and length always belong to the same fade.
    uint64_t seen = rampCounters_.load();
    remaining = static_cast<int> (static_cast<uint32_t> (seen));
    length = static_cast<int> (static_cast<uint32_t> (seen >> 32));

    // One attempt only: a failure means a handler stored a new fade, which stands.
    if (remaining > 0)
        rampCounters_.compare_exchange_strong (seen, packFade (remaining - 1, length));
}

void EngineState::endFadeEarly (int remainingSeen, int lengthSeen) noexcept
{
    // Succeeds only while the counters still hold what takeFadeBlock left after the seen values.
    // For example, seen 3 of 4 expects 2 of 4 and stores 0 of 4, so a newer fade stored in between
    // stands.
    uint64_t expected = packFade (juce::jmax (0, remainingSeen - 1), lengthSeen);
    rampCounters_.compare_exchange_strong (expected, packFade (0, lengthSeen));
}

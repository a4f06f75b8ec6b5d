/*
 * Turns the per-channel meter accumulators filled by the audio side into one packet of dBFS values
 * per timer tick. Each tick, timerCallback clears both dirty flags of every channel. For a channel
 * where either flag was set, it takes and zeroes both accumulator banks through take, converts
 * peaks and RMS with levelDb and rmsDb, and fills one entry of packet_. start and stop gate the
 * ticks through started_, and the packet goes to onMeterPacket only when it has at least one
 * entry.
 */
#include "net/ToviMeterBroadcaster.h"

#include "net/CommandFrame.h"

#include <algorithm>
#include <cmath>

namespace ToviNet
{

namespace
{
    // Magnitude 1.0 gives 0 dB and 0.5 about -6.02 dB; zero or below gives the silence floor
    // instead of the minus infinity of log10.
    float levelDb (float magnitude) noexcept
    {
        return magnitude > 0.0f ? 20.0f * std::log10 (magnitude) : kNetMeterSilenceDb;
    }

    float rmsDb (float sumOfSquares, uint32_t sampleCount) noexcept
    {
        if (sampleCount == 0)
            return kNetMeterSilenceDb;

        // Example: sumOfSquares 0.5 over 2 samples gives sqrt (0.25) = 0.5, about -6.02 dB.
        return levelDb (std::sqrt (sumOfSquares / static_cast<float> (sampleCount)));
    }

    // What one side of a channel held since the last tick, taken and reset.
    struct TakenLevels
    {
        float peakL, peakR, sumSqL, sumSqR;
        uint32_t sampleCount;
        uint8_t clipL, clipR;
    };

    TakenLevels take (MeterAccumulator& meter) noexcept
    {
        // Relaxed: each field is an independent value; a sample accumulated
        // between two of these exchanges simply lands in the next tick.
        constexpr auto order = std::memory_order_relaxed;
        return { meter.peakL.exchange (0.0f, order),  meter.peakR.exchange (0.0f, order),
                 meter.sumSqL.exchange (0.0f, order), meter.sumSqR.exchange (0.0f, order),
                 meter.sampleCount.exchange (0, order),
                 meter.clipL.exchange (0, order),     meter.clipR.exchange (0, order) };
    }
}

ToviMeterBroadcaster::~ToviMeterBroadcaster()
{
    // The timer is stopped before the sink is cleared.
    stopTimer();
    onMeterPacket = nullptr;
}

void ToviMeterBroadcaster::start()
{
    started_ = true;
    startTimer (kIntervalMs);
}

void ToviMeterBroadcaster::stop()
{
    stopTimer();
    started_ = false;
}

void ToviMeterBroadcaster::timerCallback()
{
    if (! started_)
        return;

    // The sequence advances on every started tick, including ticks that send nothing, so a client
    // can see gaps in it.
    const auto tickSequence = sequence_++;
    uint32_t entryCount = 0;

    for (int index = 0; index < kNetMeterChannels; ++index)
    {
        auto& output = outputMeters[(size_t) index];
        auto& input = inputMeters[(size_t) index];

        // Both flags are always cleared, even when the first was set.
        const bool outputChanged = output.dirty.exchange (0, std::memory_order_relaxed) != 0;
        const bool inputChanged = input.dirty.exchange (0, std::memory_order_relaxed) != 0;

        if (! outputChanged && ! inputChanged)
            continue;

        // Both sides are taken even when only one flag was set, so each entry carries fresh input
        // and output values.
        const auto out = take (output);
        const auto in = take (input);

        auto& entry = packet_.entries[entryCount++];
        // Channels are numbered from 1 on the wire.
        entry.channel = static_cast<uint32_t> (index + 1);
        entry.outPeakL = levelDb (out.peakL);
        entry.outPeakR = levelDb (out.peakR);
        entry.outRmsL = rmsDb (out.sumSqL, out.sampleCount);
        entry.outRmsR = rmsDb (out.sumSqR, out.sampleCount);
        entry.outClipL = out.clipL;
        entry.outClipR = out.clipR;
        entry.inPeakL = levelDb (in.peakL);
        entry.inPeakR = levelDb (in.peakR);
        entry.inRmsL = rmsDb (in.sumSqL, in.sampleCount);
        entry.inRmsR = rmsDb (in.sumSqR, in.sampleCount);
        entry.inClipL = in.clipL;
        entry.inClipR = in.clipR;
        entry.valid = 1;
        entry.reserved = 0;
    }

    if (entryCount == 0 || ! onMeterPacket)
        return;

    // Clamped to 1, so the division below never divides by zero on a clock with fewer than a
    // million ticks per second.
    const auto ticksPerMicrosecond = std::max<juce::int64> (1, juce::Time::getHighResolutionTicksPerSecond() / 1'000'000);

    packet_.magic = kNetMagic;
    packet_.version = kNetWireVersion;
    packet_.entryCount = entryCount;
    packet_.sequence = tickSequence;
    packet_.timestampUs = static_cast<uint64_t> (juce::Time::getHighResolutionTicks() / ticksPerMicrosecond);

    // Only the filled entries count in the size: 3 entries give 24 + 3 × 42 = 150 bytes, by the
    // sizes the class header gives.
    onMeterPacket (packet_, kNetMeterHeaderBytes + kNetMeterEntryBytes * entryCount);
}

} // namespace ToviNet

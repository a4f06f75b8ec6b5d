/*
 * Keeps each strip's last counter value and logs its growth per call once that growth reaches the
 * log's threshold.
 */
#include "diagnostics/ContentionSampler.h"

ContentionSampler::ContentionSampler (ToviContentionLog& log) : log_ (log) {}

void ContentionSampler::sample (int stripIndex, uint32_t contentionCount, juce::int64 nowMs)
{
    if (stripIndex < 0 || stripIndex >= kNumStrips)
        return;

    auto& last = lastCounts_[(size_t) stripIndex];
    // Wrap example: a last value of 4294967290 and a current value of 5 give 11.
    const uint32_t delta = contentionCount - last;
    last = contentionCount;

    if (delta != 0 && delta >= log_.thresholdPerSec())
        log_.append ({ nowMs, stripIndex, delta });
}

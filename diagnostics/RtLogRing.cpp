#include "diagnostics/RtLogRing.h"

#include <cstdio>

void RtLogRing::push (const char* fmt, ...) noexcept
{
    va_list args;
    va_start (args, fmt);
    pushV (fmt, args);
    va_end (args);
}

void RtLogRing::pushV (const char* fmt, va_list args) noexcept
{
    // Relaxed: only this thread writes the write index.
    const uint32_t w = rtLogWriteIdx_.load (std::memory_order_relaxed);
    // Acquire: the consumer has finished reading every slot below r.
    const uint32_t r = rtLogReadIdx_.load (std::memory_order_acquire);

    if (w - r >= kRtLogSlots)
    {
        rtLogDropped_.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    auto& slot = rtLogRing_[w & (kRtLogSlots - 1)];
    std::vsnprintf (slot.data(), slot.size(), fmt, args);

    // Release: the slot's text is complete before the consumer can see it.
    rtLogWriteIdx_.store (w + 1, std::memory_order_release);

    const uint32_t rNow = rtLogReadIdx_.load (std::memory_order_acquire);
    if ((w + 1) - rNow >= kRtLogDrainKick && ! rtLogDrainRequested_.exchange (true))
        if (requestEarlyDrain)
            requestEarlyDrain();
}

void RtLogRing::drain (const std::function<void (const juce::String&)>& writeLine)
{
    // Acquire: every slot below w is fully written.
    const uint32_t w = rtLogWriteIdx_.load (std::memory_order_acquire);
    uint32_t r = rtLogReadIdx_.load (std::memory_order_relaxed);

    while (r != w)
    {
        writeLine (juce::String::fromUTF8 (rtLogRing_[r & (kRtLogSlots - 1)].data()));
        ++r;
        // Release: the slot is free for the producer once its line is out.
        rtLogReadIdx_.store (r, std::memory_order_release);
    }

    if (const uint32_t dropped = rtLogDropped_.exchange (0))
        writeLine ("[T-11][RT-LOG-DROP] " + juce::String (dropped)
                   + juce::String::fromUTF8 ("건 드롭 — kRtLogSlots=256 증가 검토"));
}

void RtLogRing::handleEarlyDrain (const std::function<void (const juce::String&)>& writeLine)
{
    rtLogDrainRequested_.store (false);
    drain (writeLine);
}

void RtLogRing::resetIndicesForTest (uint32_t start) noexcept
{
    rtLogWriteIdx_.store (start);
    rtLogReadIdx_.store (start);
}

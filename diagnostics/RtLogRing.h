#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>

// Lock-free ring of formatted lines from the engine clock thread to the
// message thread. One producer (the engine clock thread: push, no lock, no
// allocation) and one consumer (the message thread: drain into the server
// log). A full ring drops and counts; the drain reports the count.
class RtLogRing
{
public:
    static constexpr uint32_t kRtLogSlots = 256;
    static constexpr size_t kRtLogSlotBytes = 320;
    static constexpr uint32_t kRtLogDrainKick = 192;

    // Called on the producer's thread when the backlog first reaches
    // kRtLogDrainKick; it must only post an early drain (an AsyncUpdater trigger).
    std::function<void()> requestEarlyDrain;

    // Engine clock thread only: printf-style, never blocks, never allocates.
    void push (const char* fmt, ...) noexcept __attribute__ ((format (printf, 2, 3)));
    void pushV (const char* fmt, va_list args) noexcept;

    // Message thread only: writes every pending line, in push order, through
    // the line writer, then the drop report if pushes were refused.
    void drain (const std::function<void (const juce::String&)>& writeLine);

    // Message thread, from the early-drain update: clears the request, drains.
    void handleEarlyDrain (const std::function<void (const juce::String&)>& writeLine);

    // Tests start the indices near 2^32 to exercise the wrap.
    void resetIndicesForTest (uint32_t start) noexcept;

private:
    using Slot = std::array<char, kRtLogSlotBytes>;

    std::array<Slot, kRtLogSlots> rtLogRing_ {};
    alignas (64) std::atomic<uint32_t> rtLogWriteIdx_ { 0 };
    alignas (64) std::atomic<uint32_t> rtLogReadIdx_ { 0 };
    alignas (64) std::atomic<uint32_t> rtLogDropped_ { 0 };
    std::atomic<bool> rtLogDrainRequested_ { false };
};

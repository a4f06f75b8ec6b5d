#pragma once

#include "net/MeterAccumulator.h"
#include "net/MeterPacket.h"

#include <juce_events/juce_events.h>

#include <array>
#include <cstdint>
#include <functional>

namespace ToviNet
{

// Every 33 ms takes the meter values of the channels that changed, converts
// them to dBFS and hands one MeterPacket to its sink, which the server core
// sets to broadcast it as a Meters message on the command connections.
//
// Threads: start, stop, the sink and the tick run on the message thread. The
// two accumulator banks are written in place by the engine's strip jobs with
// atomic operations and taken by the tick with atomic exchanges.
class ToviMeterBroadcaster : public juce::Timer
{
public:
    static constexpr int kIntervalMs = 33;

    ToviMeterBroadcaster() = default;
    ~ToviMeterBroadcaster() override;

    // Message thread. Install the sink before the start.
    void start();
    void stop();

    // Index = channel - 1. Output: after the strip's plug-ins; input: before.
    std::array<MeterAccumulator, kNetMeterChannels> outputMeters;
    std::array<MeterAccumulator, kNetMeterChannels> inputMeters;

    // Receives the packet and its size in bytes (24 + 42 per entry), on the
    // message thread; never called with an empty packet.
    std::function<void (const MeterPacket&, unsigned int)> onMeterPacket;

    // Message thread: one tick (the timer calls it every 33 ms).
    void timerCallback() override;

private:
    bool started_ = false;
    uint32_t sequence_ = 0; // counts every tick, across restarts
    MeterPacket packet_ {};

    JUCE_DECLARE_NON_COPYABLE (ToviMeterBroadcaster)
};

} // namespace ToviNet

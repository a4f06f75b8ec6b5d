#pragma once

struct EngineState;

// The engine clock thread's side of the 64 per-channel UDP streams. A
// channel is served in a block when its strip holds a plug-in and its
// stream runs: only served channels are read from their rings (into their
// pair of virtual inputs) and answered (from their pair of virtual outputs).
// Datagrams of the other channels are received and counted by their
// streams, and nothing is sent back for them.
//
// Engine clock thread only, outside the block callback: no allocation, no
// wait; the only lock is a send event's, when a send thread whose queue was
// empty is woken.
class ChannelStreamBridge
{
public:
    // Pulls one block of every served channel: silence while a ring primes
    // or runs dry. A channel not served keeps its virtual inputs as they are.
    static void pull (EngineState& state, int numSamples) noexcept;

    // Queues one return packet (the first min(numSamples, 1024) frames) for
    // every served channel whose sender is known; a full queue drops it.
    static void push (EngineState& state, int numSamples) noexcept;
};

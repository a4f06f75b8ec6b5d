#pragma once

#include <juce_core/juce_core.h>

struct EngineState;

// The engine clock thread. No audio interface drives the server: once per
// block this thread pulls the served channels' network audio into the
// virtual inputs, renders the block and queues the return packets, then
// sleeps until the next absolute deadline. A late block re-anchors the
// schedule at the current time; missed periods are not made up.
//
// It renders at the format it was created with, for its whole life. It is
// the only thread that sets the real-time flag and the only producer of the
// real-time log ring.
class SatelliteAudioThread final : public juce::Thread
{
public:
    SatelliteAudioThread (EngineState& state, double sampleRate, int blockSize);

    // Stops the thread if it still runs (waiting as long as it takes).
    ~SatelliteAudioThread() override;

    // Starts the thread. Refuses (returns false, starts nothing) a format
    // outside the engine's range or a second start.
    bool start();

    // Asks the thread to leave its loop and waits for it: waitMs first, then,
    // should a plug-in call still hold it, as long as it takes (a thread is
    // never killed). The thread leaves within one block period.
    void stop (int waitMs);

    // One pass of the loop without the wait: pull, render, push. The engine
    // clock thread calls it; tests call it to drive blocks by hand.
    static void renderCycle (EngineState& state, int blockSize) noexcept;

    void run() override;

private:
    void applyScheduling();
    void sleepUntilOrExit (int64_t deadlineNs);

    EngineState& state;
    const double sampleRate;
    const int blockSize;
};

#pragma once

struct EngineState;

// What every strip job of one block needs; built on the engine clock
// thread's stack for each block and read by all render threads.
struct StripJobContext
{
    EngineState* owner = nullptr;
    int numSamples = 0;
    int numBusChannels = 0;
    bool anySolo = false;
    bool meteringOn = false;
    bool tcpStreamOn = false;
};

// One strip's work in a block, run by whichever render thread claimed it:
// takes the strip's routed input, meters and processes it, adds it into the
// claiming thread's own mix bus and feeds the monitoring FIFO.
//
// Render threads only: no allocation, no lock but the strip's try-lock.
void stripJobFn (void* context, int stripIndex, int threadSlot) noexcept;

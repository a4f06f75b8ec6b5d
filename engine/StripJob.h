#pragma once

#include <cstdint>

struct EngineState;

// What every strip job of one block needs; built on the engine clock
// thread's stack for each block and read by all render threads.
struct StripJobContext
{
    EngineState* owner = nullptr;
    uint32_t blockNumber = 0;
    int numSamples = 0;
    bool anySolo = false;
    bool meteringOn = false;
    bool tcpStreamOn = false;
};

// One strip's work in a block, run by whichever render thread claimed it:
// takes the strip's routed input, meters and processes it in the strip's
// output buffer, feeds the monitoring FIFO and marks the strip rendered in
// the block, for the clock thread's mix.
//
// Render threads only: no allocation, no lock but the strip's try-lock.
void stripJobFn (void* context, int stripIndex, int threadSlot) noexcept;

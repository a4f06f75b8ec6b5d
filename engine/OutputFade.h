#pragma once

struct EngineState;

// The fade-in of the engine's 128 virtual outputs after a switch-on or a
// channel move or swap: a sin^2 curve over the fade's blocks, from the gain
// latched on its first block up to unity. A fade whose origin is already at
// unity is skipped, with one line in the real-time log.
//
// Engine clock thread only, inside the block: no allocation, no lock.
class OutputFade
{
public:
    // The gain reached after block k + 1 of a fade of lengthBlocks blocks
    // from originGain, before the limit to 1.
    static float gainAfterBlock (float originGain, int k, int lengthBlocks) noexcept;

    // Applies this block's part of the fade, with the counters as the block
    // read them before counting down (remaining, length).
    static void apply (EngineState& state, int remaining, int length, int numSamples) noexcept;

private:
    static void skip (EngineState& state, float originGain, int remaining, int length, int numSamples) noexcept;
};

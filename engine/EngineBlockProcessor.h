#pragma once

struct EngineState;

// The block callback of the engine's 128-channel virtual device: routes the
// virtual inputs to the strips, renders the strips on the render threads,
// mixes their buses into the virtual outputs and applies the output fade.
//
// Engine clock thread only: no allocation, no lock but the strips'
// try-locks and the workers' wake; denormals are flushed to zero and the
// real-time flag is set while it runs.
class EngineBlockProcessor
{
public:
    // Renders one block of numSamples frames (1 to 2048; anything else is
    // refused and renders nothing).
    static void processBlock (EngineState& state, int numSamples) noexcept;

    // Copies each strip's routed virtual inputs into its input buffer.
    static void routeInputs (EngineState& state, int numSamples) noexcept;

    // Runs the 64 strip jobs, then mixes the strips into the virtual outputs.
    static void renderStrips (EngineState& state, int numSamples) noexcept;

    // Adds the output of every strip rendered in this block into the virtual
    // outputs its routing names.
    static void mixStrips (EngineState& state, int numSamples) noexcept;

    // The workers worth waking for a block: one fewer than the strips that
    // hold a plug-in (the clock thread takes one itself), since only they
    // have real work.
    static int helpersWanted (const EngineState& state) noexcept;
};

/*
 * Applies the output fade to every non-null virtual output once per block, with the counters the
 * clock thread read. The first block of a fade latches the origin gain from rampGain_, and each
 * block ramps linearly from the curve's value at k to its value at k + 1. A fade whose origin is
 * already at the identity gain is logged and ended through endFadeEarly.
 */
#include "engine/OutputFade.h"

#include "diagnostics/RtLogRing.h"
#include "engine/EngineState.h"

#include <cmath>
#include <cstdio>

namespace
{

constexpr float kHalfPi = 1.5707964f;

// sin^2 of x/lengthBlocks times pi/2 gives 0 at x = 0 and 1 at x = lengthBlocks.
float sinSquared (int x, int lengthBlocks) noexcept
{
    const float s = std::sin (static_cast<float> (x) / static_cast<float> (lengthBlocks) * kHalfPi);
    return s * s;
}

float peakMagnitude (const float* samples, int numSamples) noexcept
{
    if (samples == nullptr)
        return 0.0f;

    float peak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
        peak = std::fmax (peak, std::fabs (samples[i]));

    return peak;
}

} // namespace

float OutputFade::gainAfterBlock (float originGain, int k, int lengthBlocks) noexcept
{
    return originGain + (1.0f - originGain) * sinSquared (k + 1, lengthBlocks);
}

void OutputFade::apply (EngineState& state, int remaining, int length, int numSamples) noexcept
{
    // No fade is running: both gains are set to unity, so a later fade starts from 1.
    if (remaining <= 0 || length <= 0)
    {
        state.rampGain_ = 1.0f;
        state.rampOriginGain_ = 1.0f;
        return;
    }

    const int k = length - remaining;

    // k = 0 is the fade's first block. The origin is the gain the previous blocks left behind,
    // e.g. 0 after a switch-on.
    if (k == 0)
        state.rampOriginGain_ = state.rampGain_;

    const float g0 = state.rampOriginGain_;

    if (g0 >= kSvrRampIdentityGain)
    {
        skip (state, g0, remaining, length, numSamples);
        return;
    }

    // Worked example: length 4, origin 0, k = 0 gives gStart 0 and gEnd sin^2(pi/8), about 0.146.
    const float gStart = g0 + (1.0f - g0) * sinSquared (k, length);
    const float gEnd = std::fmin (1.0f, gainAfterBlock (g0, k, length));
    const float step = (gEnd - gStart) / static_cast<float> (numSamples);

    for (float* channel : state.virtualOutputs_)
    {
        if (channel == nullptr)
            continue;

        // The gain is accumulated by addition, sample by sample, as the
        // curve has always been rendered.
        float g = gStart;

        for (int j = 0; j < numSamples; ++j)
        {
            channel[j] *= std::fmin (g, 1.0f);
            g += step;
        }
    }

    // The last block stores exactly 1 rather than the computed gEnd.
    state.rampGain_ = remaining == 1 ? 1.0f : gEnd;
}

void OutputFade::skip (EngineState& state, float originGain, int remaining, int length, int numSamples) noexcept
{
    if (state.rtLogRing_ != nullptr)
    {
        const int pair = state.pendingReorderPair_.load (std::memory_order_relaxed);
        char label[32] = "Ch?";

        // The default pair of -1 masks to 0xFFFF, so the label stays "Ch?". Otherwise both 0-based
        // indices are printed 1-based.
        if ((pair & 0xFFFF) != 0xFFFF)
            std::snprintf (label, sizeof (label), "Ch%d<->Ch%d", (pair & 0xFFFF) + 1, ((pair >> 16) & 0xFFFF) + 1);

        state.rtLogRing_->push ("[gain ramp skip] L=%.4f peak(ch0=%.4f ch1=%.4f) swap=%s casIter=%d (identity)",
                                static_cast<double> (originGain),
                                static_cast<double> (peakMagnitude (state.virtualOutputs_[0], numSamples)),
                                static_cast<double> (peakMagnitude (state.virtualOutputs_[1], numSamples)),
                                label,
                                0);
    }

    // endFadeEarly leaves a fade that a handler has just started running.
    state.endFadeEarly (remaining, length);
    state.rampGain_ = 1.0f;
    state.rampOriginGain_ = 1.0f;
}

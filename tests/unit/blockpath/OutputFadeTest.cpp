#include "EngineHarness.h"

#include "diagnostics/RtLogRing.h"
#include "engine/EngineState.h"
#include "engine/OutputFade.h"

#include <gtest/gtest.h>

#include <cmath>

using tovi::test::EngineHarness;

namespace
{

// Strip 0 holds the gain fixture (0.5) and reads virtual inputs 0 and 1,
// which carry 1.0: unfaded, outputs 0 and 1 carry exactly 0.5.
struct FadeRig
{
    explicit FadeRig (int blockSize)
        : block (blockSize)
    {
        harness.prepare (48000.0, blockSize, 0);
        harness.loadFixture (0, 0, "ToviFixtureGain");
        harness.state().rtLogRing_ = &log;

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (harness.state().virtualInputs_[static_cast<size_t> (c)], 1.0f, blockSize);
    }

    const float* out (int channel) { return harness.state().virtualOutputs_[static_cast<size_t> (channel)]; }

    juce::StringArray drainLog()
    {
        juce::StringArray lines;
        log.drain ([&] (const juce::String& line) { lines.add (line); });
        return lines;
    }

    EngineHarness harness;
    RtLogRing log;
    const int block;
};

// The curve as the fade is defined: sin^2 of (x / L) x pi/2, single precision.
float curve (float origin, int x, int length)
{
    const float s = std::sin (static_cast<float> (x) / static_cast<float> (length) * 1.5707964f);
    return origin + (1.0f - origin) * s * s;
}

// Checks one faded block of a fade from origin: sample j of the 0.5 signal
// is scaled by the gain accumulated from the block's start gain.
void expectFadedBlock (FadeRig& rig, float origin, int k, int length)
{
    const float gStart = curve (origin, k, length);
    const float gEnd = std::fmin (1.0f, curve (origin, k + 1, length));
    const float step = (gEnd - gStart) / static_cast<float> (rig.block);
    float g = gStart;

    for (int j = 0; j < rig.block; ++j, g += step)
    {
        ASSERT_EQ (rig.out (0)[j], 0.5f * std::fmin (g, 1.0f)) << "k=" << k << " j=" << j;
        ASSERT_EQ (rig.out (1)[j], 0.5f * std::fmin (g, 1.0f)) << "k=" << k << " j=" << j;
    }
}

} // namespace

TEST (OutputFade, SwitchOnFadesThreeBlocksAlongSinSquared)
{
    for (const int block : { 1, 128, 512 })
    {
        SCOPED_TRACE (block);
        FadeRig rig (block);
        auto& state = rig.harness.state();
        state.startFadeFromSilence (kSvrStartFadeBlocks);

        const float gainAfter[] = { 0.25f, 0.75f, 1.0f };

        for (int k = 0; k < 3; ++k)
        {
            rig.harness.renderBlock();
            expectFadedBlock (rig, 0.0f, k, 3);
            EXPECT_NEAR (state.rampGain_, gainAfter[k], 1.0e-6f);
        }

        EXPECT_EQ (state.rampGain_, 1.0f);
        EXPECT_EQ (state.rampBlocksRemaining(), 0);

        rig.harness.renderBlock();
        EXPECT_EQ (rig.out (0)[block - 1], 0.5f);
        EXPECT_EQ (state.rampOriginGain_, 1.0f);
        EXPECT_TRUE (rig.drainLog().isEmpty());
    }
}

TEST (OutputFade, BlockSizeOneTakesTheStartGainOfEachBlock)
{
    FadeRig rig (1);
    rig.harness.state().startFadeFromSilence (3);

    for (const float expected : { 0.0f, 0.125f, 0.375f, 0.5f })
    {
        rig.harness.renderBlock();
        EXPECT_NEAR (rig.out (0)[0], expected, 1.0e-6f);
    }
}

TEST (OutputFade, AMoveThatSkippedBlocksFadesInFromSilenceOverFourBlocks)
{
    FadeRig rig (64);
    auto& state = rig.harness.state();
    rig.harness.renderBlock();
    ASSERT_EQ (rig.out (0)[0], 0.5f);

    state.reorderInProgress_ = true;
    rig.harness.renderBlock();
    EXPECT_EQ (state.rampGain_, 0.0f);
    const auto range = juce::FloatVectorOperations::findMinAndMax (rig.out (0), 64);
    EXPECT_EQ (range.getStart(), 0.0f);
    EXPECT_EQ (range.getEnd(), 0.0f);

    state.reorderInProgress_ = false;
    state.startReorderFade();

    for (int k = 0; k < 4; ++k)
    {
        rig.harness.renderBlock();
        expectFadedBlock (rig, 0.0f, k, 4);
    }

    EXPECT_EQ (state.rampGain_, 1.0f);
    EXPECT_TRUE (rig.drainLog().isEmpty());
}

TEST (OutputFade, AFadeFromUnityIsSkippedWithOneLine)
{
    FadeRig rig (64);
    auto& state = rig.harness.state();
    rig.harness.renderBlock();

    // A move during which no block ran: the fade starts from unity.
    state.pendingReorderPair_ = 1 * 65536 + 4;
    state.startReorderFade();
    rig.harness.renderBlock();
    EXPECT_EQ (rig.out (0)[0], 0.5f);
    EXPECT_EQ (state.rampBlocksRemaining(), 0);

    // The first block of a fade falls while the move still runs: the origin
    // is not latched, and the later blocks skip the fade.
    state.reorderInProgress_ = true;
    state.startReorderFade();
    rig.harness.renderBlock();
    state.reorderInProgress_ = false;
    rig.harness.renderBlock();
    EXPECT_EQ (rig.out (1)[63], 0.5f);
    EXPECT_EQ (state.rampGain_, 1.0f);

    const auto lines = rig.drainLog();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "[gain ramp skip] L=1.0000 peak(ch0=0.5000 ch1=0.5000) swap=Ch5<->Ch2 casIter=0 (identity)");
    EXPECT_EQ (lines[1], lines[0]);

    state.pendingReorderPair_ = -1;
    state.startReorderFade();
    rig.harness.renderBlock();
    EXPECT_EQ (rig.drainLog(), juce::StringArray ("[gain ramp skip] L=1.0000 peak(ch0=0.5000 ch1=0.5000) swap=Ch? casIter=0 (identity)"));
}

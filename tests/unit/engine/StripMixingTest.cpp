// A strip holding the gain fixture (factor 0.5) renders blocks with its
// gains, pan, mute and solo.

#include "engine/ServerChannelStrip.h"
#include "tests/support/FixtureInstances.h"
#include "tests/support/StubPluginInstance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace
{

using namespace tovi::test;

// The factor that the gain fixture applies at its default parameter value.
constexpr float kFixtureGain = 0.5f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The gain law the expected values assume: 10^(dB/20), with -100 dB and below as silence. For
// example, -6 dB gives about 0.501 and 3 dB about 1.413. A NaN fails the comparison, so it also
// gives 0, which is what InputNaN expects the strip to do.
float dbToGain (float db)
{
    return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
}

// When audible is false, both channels must come out exactly zero; otherwise each sample must
// equal input × input gain × 0.5 × pan factor × output gain.
struct MixCase
{
    const char* name;
    float inputDb, outputDb, pan;
    bool mute, soloed, anySolo;
    bool audible;
};

class StripMixing : public testing::TestWithParam<MixCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (strip.prepareAudio (kFixtureRate, kFixtureBlock).wasOk());
        ASSERT_TRUE (strip.loadPlugin (0, createFixture ("ToviFixtureGain"), kFixtureRate, kFixtureBlock).wasOk());
    }

    ServerChannelStrip strip;
};

TEST_P (StripMixing, RendersGainsPanMuteAndSolo)
{
    const auto& c = GetParam();
    strip.inputGainDb = c.inputDb;
    strip.outputGainDb = c.outputDb;
    strip.pan = c.pan;
    strip.mute = c.mute;
    strip.soloed = c.soloed;

    const auto input = makeTestBlock();
    auto block = input;
    // A null strip-input array is passed because no slot here has a sidechain source.
    strip.processBlock (block, c.anySolo, nullptr);

    float left = 1.0f, right = 1.0f;

    // A pan within 0.001 of centre keeps unity on both sides. Beyond that the expected values use
    // a constant-power law: the angle is (pan + 1)·π/4, so pan 1 gives π/2 (left near 0, right 1)
    // and pan -1 gives 0 (left 1, right 0). A NaN pan fails this test and so stays at unity, as
    // does 0.0005.
    if (std::abs (c.pan) > 0.001f)
    {
        const float angle = (c.pan + 1.0f) * 0.25f * juce::MathConstants<float>::pi;
        left = std::cos (angle);
        right = std::sin (angle);
    }

    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        // A muted strip, or one that is not soloed while another strip is, must render exact
        // silence, whatever its gains.
        if (! c.audible)
        {
            ASSERT_EQ (block.getSample (0, i), 0.0f) << i;
            ASSERT_EQ (block.getSample (1, i), 0.0f) << i;
            continue;
        }

        const float inGain = dbToGain (c.inputDb), outGain = dbToGain (c.outputDb);
        ASSERT_FLOAT_EQ (block.getSample (0, i), input.getSample (0, i) * inGain * kFixtureGain * left * outGain) << i;
        ASSERT_FLOAT_EQ (block.getSample (1, i), input.getSample (1, i) * inGain * kFixtureGain * right * outGain) << i;
    }
}

// SoloedAndMuted shows that mute wins over solo, and OtherStripSoloed shows that anySolo silences
// every strip that is not soloed.
INSTANTIATE_TEST_SUITE_P (Settings, StripMixing, testing::Values (
    //       name                 in dB    out dB  pan      mute   solo   anySolo audible
    MixCase { "Unity",              0.0f,   0.0f,   0.0f,    false, false, false,  true },
    MixCase { "Gains",             -6.0f,   3.0f,   0.0f,    false, false, false,  true },
    MixCase { "PanHardRight",       0.0f,   0.0f,   1.0f,    false, false, false,  true },
    MixCase { "PanHardLeft",        0.0f,   0.0f,  -1.0f,    false, false, false,  true },
    MixCase { "PanInDeadZone",      0.0f,   0.0f,   0.0005f, false, false, false,  true },
    MixCase { "PanJustOffCentre",   0.0f,   0.0f,   0.002f,  false, false, false,  true },
    MixCase { "PanNaN",             0.0f,   0.0f,   kNaN,    false, false, false,  true },
    MixCase { "InputAtSilence",  -100.0f,   0.0f,   0.0f,    false, false, false,  true },
    MixCase { "InputJustAbove",   -99.9f,   0.0f,   0.0f,    false, false, false,  true },
    MixCase { "InputNaN",           kNaN,   0.0f,   0.0f,    false, false, false,  true },
    MixCase { "Muted",              0.0f,   0.0f,   0.0f,    true,  false, false,  false },
    MixCase { "SoloedAlone",        0.0f,   0.0f,   0.0f,    false, true,  false,  true },
    MixCase { "SoloedWhileSolo",    0.0f,   0.0f,   0.0f,    false, true,  true,   true },
    MixCase { "OtherStripSoloed",   0.0f,   0.0f,   0.0f,    false, false, true,   false },
    MixCase { "SoloedAndMuted",     0.0f,   0.0f,   0.0f,    true,  true,  true,   false }),
    [] (const testing::TestParamInfo<MixCase>& mixCase) { return std::string (mixCase.param.name); });

TEST (StripGains, JustAboveSilenceIsAboutTenMicro)
{
    // 10^(-99.9 × 0.05) = 10^(-4.995), about 1.0116e-5, so -99.9 dB is still audible while -100 dB
    // is not.
    EXPECT_NEAR (dbToGain (-99.9f), 1.0116e-5f, 1.0e-8f);
}

TEST (StripGains, PanHardRightLeavesSinglePrecisionResidueOnTheLeft)
{
    // Hard right in single precision: cos(π/2) comes out near -4.37e-8 rather than 0, so the left
    // channel keeps a tiny negative residue.
    const float angle = 2.0f * 0.25f * juce::MathConstants<float>::pi;
    EXPECT_NEAR (std::cos (angle), -4.37e-8f, 1.0e-9f);
    EXPECT_NEAR (std::sin (angle), 1.0f, 1.0e-7f);
}

class StripWithGainFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (strip.prepareAudio (kFixtureRate, kFixtureBlock).wasOk());
        ASSERT_TRUE (strip.loadPlugin (0, createFixture ("ToviFixtureGain"), kFixtureRate, kFixtureBlock).wasOk());
    }

    // Holds the strip's plug-in lock on another thread while fn runs.
    template <typename Fn>
    void whileLockIsHeldElsewhere (Fn&& fn)
    {
        juce::WaitableEvent locked, done;
        // The holder takes the lock, signals that it has done so, then waits up to 5 s for fn to
        // finish before releasing the lock.
        std::thread holder ([&]
        {
            const juce::ScopedLock lock (strip.pluginLock);
            locked.signal();
            done.wait (5000);
        });

        // fn runs only once the lock is held elsewhere; the 5 s wait turns a stuck holder into a
        // test failure instead of a hang.
        ASSERT_TRUE (locked.wait (5000));
        fn();
        done.signal();
        holder.join();
    }

    ServerChannelStrip strip;
};

// With the lock busy, the whole block is cleared and counted as a single contention; the 6 dB
// output gain is not applied to the cleared block either.
TEST_F (StripWithGainFixture, BusyLockSilencesTheBlockAndCountsOnce)
{
    strip.outputGainDb = 6.0f;
    auto block = makeTestBlock();

    whileLockIsHeldElsewhere ([&] { strip.processBlock (block, false, nullptr); });

    EXPECT_EQ (strip.contentionCount.load(), 1u);
    EXPECT_TRUE (block.hasBeenCleared());
    EXPECT_EQ (block.getMagnitude (0, block.getNumSamples()), 0.0f);
}

// A bypassed chain does not try the lock: the count stays 0, and the block comes out as the input
// × the -6 dB gain, without the fixture's 0.5.
TEST_F (StripWithGainFixture, BypassedChainIgnoresABusyLock)
{
    strip.fxBypass = true;
    strip.inputGainDb = -6.0f;
    const auto input = makeTestBlock();
    auto block = input;

    whileLockIsHeldElsewhere ([&] { strip.processBlock (block, false, nullptr); });

    EXPECT_EQ (strip.contentionCount.load(), 0u);

    for (int i = 0; i < block.getNumSamples(); ++i)
        ASSERT_FLOAT_EQ (block.getSample (0, i), input.getSample (0, i) * dbToGain (-6.0f));
}

// Slot states 1 and 2 both skip the plug-in, so channel 1 comes out unchanged rather than halved.
TEST_F (StripWithGainFixture, SkippedSlotStatesPassAudioThrough)
{
    for (const uint8_t state : { uint8_t (1), uint8_t (2) })
    {
        strip.slotState[0] = state;
        const auto input = makeTestBlock();
        auto block = input;
        strip.processBlock (block, false, nullptr);

        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_EQ (block.getSample (1, i), input.getSample (1, i)) << int (state);
    }
}

TEST_F (StripWithGainFixture, SidechainSlotRendersLikeTheDirectPath)
{
    // A sidechain source routes the slot through its work buffer; source 65
    // names no strip, so the plug-in's sidechain channels stay silent.
    std::vector<juce::AudioBuffer<float>> stripInputs (64, makeTestBlock());

    // Source 3 is a real strip and source 65 is none; both must give the same 0.5 result as the
    // direct path.
    for (const uint8_t source : { uint8_t (3), uint8_t (65) })
    {
        strip.sidechainSource[0] = source;
        const auto input = makeTestBlock();
        auto block = input;
        strip.processBlock (block, false, stripInputs.data());

        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_FLOAT_EQ (block.getSample (0, i), input.getSample (0, i) * kFixtureGain) << int (source);
    }
}

TEST_F (StripWithGainFixture, ParameterChangeReachesTheNextBlock)
{
    gainParameter (*strip.plugins[0]).setValue (0.5f); // gain 2
    const auto input = makeTestBlock();
    auto block = input;
    strip.processBlock (block, false, nullptr);

    for (int i = 0; i < block.getNumSamples(); ++i)
        ASSERT_FLOAT_EQ (block.getSample (1, i), input.getSample (1, i) * 2.0f);
}

// A block twice the prepared size is not processed at all: every sample comes out equal to the
// input.
TEST_F (StripWithGainFixture, BlockLargerThanPreparedPassesThrough)
{
    const auto input = makeTestBlock (kFixtureBlock * 2);
    auto block = input;
    strip.processBlock (block, false, nullptr);

    for (int i = 0; i < block.getNumSamples(); ++i)
        ASSERT_EQ (block.getSample (0, i), input.getSample (0, i));
}

} // namespace

namespace
{

// An in-process plug-in with ten inputs and outputs that leaves a mark on
// every channel it is given and counts the blocks in which it found a mark
// left over from its own previous block.
class WideInstance final : public tovi::test::StubPluginInstance
{
public:
    // Ten channels, more than the strip's own, so that some of the plug-in's channels lie beyond
    // the strip.
    static constexpr int kChannels = 10;
    static constexpr float kMark = 0.75f;

    WideInstance()
        : tovi::test::StubPluginInstance (BusesProperties()
                                              .withInput ("In", juce::AudioChannelSet::discreteChannels (kChannels), true)
                                              .withOutput ("Out", juce::AudioChannelSet::discreteChannels (kChannels), true))
    {
    }

    // Counts the blocks that reached the plug-in with a mark from its previous block still on one
    // of its channels.
    int staleBlocks = 0;

    const juce::String getName() const override { return "Wide"; }
    // Only the ten-in, ten-out layout is accepted, so the strip must give the plug-in all ten
    // channels.
    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        return layout.getMainInputChannels() == kChannels && layout.getMainOutputChannels() == kChannels;
    }

    using juce::AudioPluginInstance::processBlock;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // From channel 2 upward, a mark found at sample 0 means the channel was not refreshed
        // since the plug-in's last block; the mark is then written again for the next block.
        for (int channel = 2; channel < buffer.getNumChannels(); ++channel)
        {
            if (buffer.getSample (channel, 0) == kMark)
                ++staleBlocks;

            buffer.setSample (channel, 0, kMark);
        }
    }
};

} // namespace

TEST (StripSlotBuffer, APluginWithMoreThanEightInputsHearsSilenceBeyondTheStrip)
{
    ServerChannelStrip strip;
    ASSERT_TRUE (strip.prepareAudio (kFixtureRate, kFixtureBlock).wasOk());
    auto wide = std::make_unique<WideInstance>();
    auto* instance = wide.get();
    ASSERT_TRUE (strip.loadPlugin (0, std::move (wide), kFixtureRate, kFixtureBlock).wasOk());
    // The strip accepted the plug-in's wide layout, so channels beyond the strip are really in
    // play.
    ASSERT_EQ (instance->getTotalNumInputChannels(), WideInstance::kChannels);

    // Three blocks, so that each later block can find marks that an earlier block left behind.
    for (int i = 0; i < 3; ++i)
    {
        auto block = makeTestBlock();
        strip.processBlock (block, false, nullptr);
    }

    // No stale blocks means that, on every block, the channels from 2 upward reached the plug-in
    // without the previous block's marks.
    EXPECT_EQ (instance->staleBlocks, 0);
}

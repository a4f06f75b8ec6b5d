// A plug-in that throws while its strip processes a block latches its slot:
// the slot passes audio through from then on and is reported once, while the
// other slots and strips go on.

#include "engine/ServerChannelStrip.h"
#include "tests/support/FixtureInstances.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace tovi::test;

// The sample value that serves as the trigger; triggeringBlock writes it into channel 0 at sample
// 10.
constexpr float kThrowTrigger = 12345.0f;

// One call of onPluginCrashed, so that the tests can check which strip, slot, generation and time
// were reported.
struct CrashReport
{
    int strip, slot;
    uint64_t generation;
    int64_t timeMs;
};

// The two routes on which a slot's plug-in can be called; slotBuffer is chosen by giving slot 0 a
// sidechain source.
enum class SlotPath { direct, slotBuffer };

class StripCrashLatch : public testing::TestWithParam<SlotPath>
{
protected:
    void SetUp() override
    {
        // The index 4 and the seeded slot generations are what the report is checked against.
        crashing.stripIndex = 4;
        crashing.seedSlotGenerations();
        // Only records; the tests expect the list to stay empty until the message loop runs.
        crashing.onPluginCrashed = [this] (int strip, int slot, uint64_t generation, int64_t timeMs)
        {
            reports.push_back ({ strip, slot, generation, timeMs });
        };

        for (auto* strip : { &crashing, &healthy })
            ASSERT_TRUE (strip->prepareAudio (kFixtureRate, kFixtureBlock).wasOk());

        ASSERT_TRUE (crashing.loadPlugin (0, createFixture ("ToviFixtureThrower"), kFixtureRate, kFixtureBlock).wasOk());
        ASSERT_TRUE (crashing.loadPlugin (1, createFixture ("ToviFixtureGain"), kFixtureRate, kFixtureBlock).wasOk());
        ASSERT_TRUE (healthy.loadPlugin (0, createFixture ("ToviFixtureGain"), kFixtureRate, kFixtureBlock).wasOk());

        // A sidechain source sends the thrower through its slot buffer.
        if (GetParam() == SlotPath::slotBuffer)
            crashing.sidechainSource[0] = 2;

        // The buffers that processBlock reads sidechain sources from.
        stripInputs.assign (64, makeTestBlock());
    }

    static juce::AudioBuffer<float> triggeringBlock()
    {
        auto block = makeTestBlock();
        block.setSample (0, 10, kThrowTrigger);
        return block;
    }

    // The block through both strips; the crashing strip's block must come out
    // as its input through the gain slot only.
    void renderAndExpectPassThrough()
    {
        const auto input = triggeringBlock();
        auto block = input;
        crashing.processBlock (block, false, stripInputs.data());

        // The factor 0.5 is the gain fixture in slot 1 alone, so the thrower adds nothing, not
        // even on the block that made it throw.
        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_EQ (block.getSample (0, i), input.getSample (0, i) * 0.5f) << i;

        auto other = makeTestBlock();
        const auto otherInput = other;
        healthy.processBlock (other, false, stripInputs.data());

        // The healthy strip, with only a gain fixture, must still apply its factor 0.5, here
        // checked on channel 1.
        for (int i = 0; i < other.getNumSamples(); ++i)
            ASSERT_EQ (other.getSample (1, i), otherInput.getSample (1, i) * 0.5f) << i;
    }

    ServerChannelStrip crashing, healthy;
    std::vector<juce::AudioBuffer<float>> stripInputs;
    std::vector<CrashReport> reports;
};

TEST_P (StripCrashLatch, LatchesPassesThroughAndReportsOnce)
{
    // Read before the crash, so that the report can be checked against the generation that was
    // running.
    const auto generation = crashing.slotGeneration[0].load();
    const auto before = juce::Time::currentTimeMillis();

    renderAndExpectPassThrough();

    EXPECT_TRUE (crashing.slotFaulted[0].load());
    EXPECT_FALSE (crashing.slotFaulted[1].load());
    EXPECT_TRUE (reports.empty()) << "the report is posted, not called on the render thread";

    // Running the loop for 50 ms delivers the posted report.
    runMessageLoop (50);
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].strip, 4);
    EXPECT_EQ (reports[0].slot, 0);
    EXPECT_EQ (reports[0].generation, generation);
    // The report's time must fall between the start of the test and now.
    EXPECT_GE (reports[0].timeMs, before);
    EXPECT_LE (reports[0].timeMs, juce::Time::currentTimeMillis());

    // The latched slot is not called again: the trigger would throw again.
    renderAndExpectPassThrough();
    runMessageLoop (50);
    EXPECT_EQ (reports.size(), 1u);
}

TEST_P (StripCrashLatch, ReloadClearsTheLatch)
{
    renderAndExpectPassThrough();
    runMessageLoop (50);
    ASSERT_TRUE (crashing.slotFaulted[0].load());

    const auto generation = crashing.slotGeneration[0].load();
    // Reloading the faulted slot clears the latch and raises the generation by one; the count
    // stays at 2 because the slot is replaced, not added.
    ASSERT_TRUE (crashing.loadPlugin (0, createFixture ("ToviFixtureThrower"), kFixtureRate, kFixtureBlock).wasOk());

    EXPECT_FALSE (crashing.slotFaulted[0].load());
    EXPECT_EQ (crashing.slotGeneration[0].load(), generation + 1);
    EXPECT_EQ (crashing.loadedPluginCount.load(), 2);
}

TEST_P (StripCrashLatch, WithoutCallbackTheSlotIsLatchedSilently)
{
    // With no callback the crash still latches the slot, but nothing is recorded.
    crashing.onPluginCrashed = nullptr;
    renderAndExpectPassThrough();
    runMessageLoop (50);

    EXPECT_TRUE (crashing.slotFaulted[0].load());
    EXPECT_TRUE (reports.empty());
}

INSTANTIATE_TEST_SUITE_P (Paths, StripCrashLatch, testing::Values (SlotPath::direct, SlotPath::slotBuffer),
                          [] (const testing::TestParamInfo<SlotPath>& path)
                          {
                              // Gives each instantiation a readable suffix instead of a numeric
                              // index.
                              return path.param == SlotPath::direct ? std::string ("Direct") : std::string ("SlotBuffer");
                          });

} // namespace

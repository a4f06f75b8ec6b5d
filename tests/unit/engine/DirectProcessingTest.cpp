// The direct-processing extension: VST3 instances process in place through
// their audio processor; other instances answer false.

#include "engine/PluginDirectProcessing.h"
#include "tests/support/FixtureInstances.h"

#include <gtest/gtest.h>

namespace
{

using namespace tovi::test;

// Compares channel and sample counts, then every sample exactly. ASSERT stops at the first
// mismatch.
void expectSameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (channel, i), b.getSample (channel, i)) << channel << ":" << i;
}

// Two separate instances of the gain fixture: one runs through the direct path, the other through
// processBlock. Both are prepared with the same rate and block size.
class Vst3Direct : public testing::Test
{
protected:
    void SetUp() override
    {
        directInstance = createFixture ("ToviFixtureGain");
        regularInstance = createFixture ("ToviFixtureGain");
        ASSERT_NE (directInstance, nullptr);
        ASSERT_NE (regularInstance, nullptr);

        // Only directInstance is wrapped. Its prepareToPlay goes through the wrapper, which leaves
        // initDirectProcessing to each test.
        direct = PluginDirectProcessing::createFor (*directInstance);
        direct->prepareToPlay (kFixtureRate, kFixtureBlock);
        regularInstance->prepareToPlay (kFixtureRate, kFixtureBlock);
    }

    void TearDown() override
    {
        // Releases the wrapper while both instances still exist.
        direct.reset();
    }

    // One block through each path; both must agree.
    juce::AudioBuffer<float> processBothWays()
    {
        auto viaDirect = makeTestBlock();
        auto viaProcessBlock = makeTestBlock();
        juce::MidiBuffer midi;

        // Direct processing must report success, and its output must equal processBlock's output
        // on the same input.
        EXPECT_TRUE (direct->processDirect (viaDirect));
        regularInstance->processBlock (viaProcessBlock, midi);
        expectSameSamples (viaDirect, viaProcessBlock);
        return viaDirect;
    }

    std::unique_ptr<juce::AudioPluginInstance> directInstance, regularInstance;
    std::unique_ptr<PluginDirectProcessing> direct;
};

// Without initDirectProcessing, processDirect declines and leaves the block as it was.
TEST_F (Vst3Direct, IsNotReadyBeforeInitialisation)
{
    EXPECT_FALSE (direct->isDirectProcessingReady());

    auto block = makeTestBlock();
    const auto untouched = block;
    EXPECT_FALSE (direct->processDirect (block));
    expectSameSamples (block, untouched);
}

TEST_F (Vst3Direct, MatchesProcessBlockIncludingParameterChanges)
{
    ASSERT_TRUE (direct->initDirectProcessing (kFixtureRate, kFixtureBlock));
    EXPECT_TRUE (direct->isDirectProcessingReady());

    const auto input = makeTestBlock();
    const auto first = processBothWays();

    for (int i = 0; i < first.getNumSamples(); ++i)
        ASSERT_EQ (first.getSample (0, i), input.getSample (0, i) * 0.5f);

    // Both instances get the same value, so the two paths stay comparable.
    for (auto* instance : { directInstance.get(), regularInstance.get() })
        gainParameter (*instance).setValue (0.75f); // gain 3

    const auto second = processBothWays();

    for (int i = 0; i < second.getNumSamples(); ++i)
        ASSERT_EQ (second.getSample (1, i), input.getSample (1, i) * 3.0f);
}

// After releaseResources, prepareToPlay alone is not enough. Direct processing works again only
// after another initDirectProcessing.
TEST_F (Vst3Direct, ReleasedInstanceDeclinesUntilPreparedAndInitialisedAgain)
{
    ASSERT_TRUE (direct->initDirectProcessing (kFixtureRate, kFixtureBlock));
    direct->releaseResources();

    auto block = makeTestBlock();
    EXPECT_FALSE (direct->processDirect (block));

    direct->prepareToPlay (kFixtureRate, kFixtureBlock);
    EXPECT_FALSE (direct->processDirect (block));

    ASSERT_TRUE (direct->initDirectProcessing (kFixtureRate, kFixtureBlock));
    EXPECT_TRUE (direct->processDirect (block));
}

TEST_F (Vst3Direct, InitialisationNeedsAnActiveInstance)
{
    direct->releaseResources();
    EXPECT_FALSE (direct->initDirectProcessing (kFixtureRate, kFixtureBlock));
    EXPECT_FALSE (direct->isDirectProcessingReady());
}

// createFor on a processor that is not a VST3 instance still returns an object, and that object
// declines every call.
TEST (PluginDirectProcessingBase, OtherFormatsAnswerFalse)
{
    juce::AudioProcessorGraph::AudioGraphIOProcessor notVst3 (
        juce::AudioProcessorGraph::AudioGraphIOProcessor::audioInputNode);
    auto direct = PluginDirectProcessing::createFor (notVst3);

    auto block = makeTestBlock();
    EXPECT_FALSE (direct->initDirectProcessing (kFixtureRate, kFixtureBlock));
    EXPECT_FALSE (direct->processDirect (block));
    EXPECT_FALSE (direct->isDirectProcessingReady());
}

} // namespace

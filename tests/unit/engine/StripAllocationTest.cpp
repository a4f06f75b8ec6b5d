// Block processing allocates nothing: every allocation that the host side
// makes on the test's thread while a block is processed is counted by the
// replaced operator new. Allocations made by a plug-in's own code are not
// the host's: the fixtures are built with JUCE 7.0.5, whose VST3 wrapper
// copies a channel mapping, and so allocates, in every process call.

#include "engine/ServerChannelStrip.h"
#include "tests/support/FixtureInstances.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <vector>

namespace
{

thread_local bool countAllocations = false;
std::atomic<int> allocationCount { 0 };

bool isInPluginBundle (const void* code)
{
    Dl_info info {};
    return dladdr (code, &info) != 0 && info.dli_fname != nullptr && std::strstr (info.dli_fname, ".vst3/") != nullptr;
}

__attribute__ ((noinline)) void* allocate (std::size_t size, const void* caller)
{
    if (countAllocations)
    {
        countAllocations = false;

        if (! isInPluginBundle (caller))
            allocationCount.fetch_add (1, std::memory_order_relaxed);

        countAllocations = true;
    }

    if (void* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}

} // namespace

void* operator new (std::size_t size)   { return allocate (size, __builtin_return_address (0)); }
void* operator new[] (std::size_t size) { return allocate (size, __builtin_return_address (0)); }
void operator delete (void* memory) noexcept        { std::free (memory); }
void operator delete[] (void* memory) noexcept      { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept   { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }

namespace
{

using namespace tovi::test;

// Allocations on this thread while fn runs.
template <typename Fn>
int allocationsDuring (Fn&& fn)
{
    allocationCount = 0;
    countAllocations = true;
    fn();
    countAllocations = false;
    return allocationCount.load();
}

class StripAllocation : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (strip.prepareAudio (kFixtureRate, kFixtureBlock).wasOk());
        ASSERT_TRUE (strip.loadPlugin (0, createFixture ("ToviFixtureGain"), kFixtureRate, kFixtureBlock).wasOk());
        ASSERT_TRUE (strip.loadPlugin (1, createFixture ("ToviFixtureGain"), kFixtureRate, kFixtureBlock).wasOk());
        stripInputs.assign (64, makeTestBlock());
        block = makeTestBlock();
    }

    // A few blocks first, so that lazily built framework and plug-in
    // internals are in place.
    int allocationsOverBlocks (int blocks)
    {
        for (int i = 0; i < 3; ++i)
            strip.processBlock (block, false, stripInputs.data());

        return allocationsDuring ([&]
        {
            for (int i = 0; i < blocks; ++i)
                strip.processBlock (block, false, stripInputs.data());
        });
    }

    ServerChannelStrip strip;
    std::vector<juce::AudioBuffer<float>> stripInputs;
    juce::AudioBuffer<float> block;
};

TEST_F (StripAllocation, CountingSeesTheHostsAllocations)
{
    EXPECT_GT (allocationsDuring ([] { std::vector<int> v (100); }), 0);

    EXPECT_GT (allocationsDuring ([&] { strip.getSlotDescription (0); }), 0)
        << "the framework's hosting code, linked into the host, is counted";
}

// The direct path needs no warm-up. (The framework's own VST3 processBlock,
// which the slot-buffer path calls, grows its channel-pointer lists on its
// first call; the tests below measure it after a few blocks.)
TEST_F (StripAllocation, FirstBlockOnTheDirectPath)
{
    EXPECT_EQ (allocationsDuring ([&] { strip.processBlock (block, false, stripInputs.data()); }), 0);
}

TEST_F (StripAllocation, DirectPathWithGainsAndPan)
{
    strip.inputGainDb = -3.0f;
    strip.outputGainDb = 2.0f;
    strip.pan = 0.3f;
    EXPECT_EQ (allocationsOverBlocks (20), 0);
}

TEST_F (StripAllocation, SlotBufferPathWithSidechain)
{
    strip.sidechainSource[0] = 5;
    strip.sidechainSource[1] = 70;
    EXPECT_EQ (allocationsOverBlocks (20), 0);
}

TEST_F (StripAllocation, ParameterChangesBetweenBlocks)
{
    auto& gain = gainParameter (*strip.plugins[0]);

    for (int i = 0; i < 10; ++i)
    {
        gain.setValue (0.1f * static_cast<float> (i % 4));
        EXPECT_EQ (allocationsOverBlocks (1), 0) << i;
    }
}

TEST_F (StripAllocation, MutedBypassedAndSkippedStrips)
{
    strip.mute = true;
    EXPECT_EQ (allocationsOverBlocks (5), 0);

    strip.mute = false;
    strip.fxBypass = true;
    EXPECT_EQ (allocationsOverBlocks (5), 0);

    strip.fxBypass = false;
    strip.slotState[0] = 1;
    strip.slotFaulted[1] = true;
    EXPECT_EQ (allocationsOverBlocks (5), 0);
}

} // namespace

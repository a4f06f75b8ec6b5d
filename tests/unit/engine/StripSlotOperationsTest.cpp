// Slot operations and the per-slot recovery state: counts, generations,
// latches, descriptions, saved states and failed loads.

#include "engine/ServerChannelStrip.h"
#include "engine/SlotGenerationEpoch.h"
#include "tests/support/TempHome.h"
#include "tests/support/FixtureInstances.h"

#include <gtest/gtest.h>

namespace
{

using namespace tovi::test;

// Fixture giving each test two strips already prepared at the fixture format, so loads can go
// straight in and an instance taken from one strip can be loaded into the other.
class StripSlots : public testing::Test
{
protected:
    void SetUp() override
    {
        // Both strips must be prepared before any load; a failed prepare aborts SetUp, so no test
        // runs against an unprepared strip.
        for (auto* strip : { &strip0, &strip1 })
            ASSERT_TRUE (strip->prepareAudio (kFixtureRate, kFixtureBlock).wasOk());
    }

    // Loads a fresh fixture instance at the fixture rate and block size, the gain fixture unless
    // another name is given, and hands back the strip's result so tests can assert wasOk or
    // failed.
    juce::Result load (ServerChannelStrip& strip, int slot, const juce::String& fixture = "ToviFixtureGain")
    {
        return strip.loadPlugin (slot, createFixture (fixture), kFixtureRate, kFixtureBlock);
    }

    ServerChannelStrip strip0, strip1;
};

// Pins the construction defaults later tests rely on: no loaded plug-ins, every slot empty with
// generation zero and no saved state, 44100 Hz and 512 samples until prepareAudio runs, and
// neither the crash nor the restart callback set.
TEST (StripConstruction, NewStripHasTheDefaults)
{
    ServerChannelStrip strip;

    EXPECT_EQ (strip.inputGainDb.load(), 0.0f);
    EXPECT_EQ (strip.outputGainDb.load(), 0.0f);
    EXPECT_EQ (strip.pan.load(), 0.0f);
    EXPECT_FALSE (strip.mute.load());
    EXPECT_FALSE (strip.soloed.load());
    EXPECT_FALSE (strip.fxBypass.load());
    EXPECT_EQ (strip.loadedPluginCount.load(), 0);
    EXPECT_EQ (strip.stripIndex, 0);
    EXPECT_TRUE (strip.isStereo);
    EXPECT_EQ (strip.sampleRate.load(), 44100.0);
    EXPECT_EQ (strip.blockSize.load(), 512);
    EXPECT_EQ (strip.contentionCount.load(), 0u);
    EXPECT_FALSE (strip.onPluginCrashed);
    EXPECT_FALSE (strip.onSlotRestartRequested);

    for (int slot = 0; slot < ServerChannelStrip::kNumSlots; ++slot)
    {
        const auto s = static_cast<size_t> (slot);
        EXPECT_EQ (strip.slotState[s].load(), 0);
        EXPECT_EQ (strip.sidechainSource[s].load(), 0);
        EXPECT_FALSE (strip.slotFaulted[s].load());
        EXPECT_EQ (strip.slotGeneration[s].load(), 0u);
        EXPECT_EQ (strip.restartCount[s].load(), 0);
        EXPECT_FALSE (strip.paramDirty[s].load());
        EXPECT_EQ (strip.autoRestartCount[s], 0);
        EXPECT_EQ (strip.lastAutoRestartMs[s], 0);
        EXPECT_EQ (strip.lastCaptureMs[s], 0);
        EXPECT_EQ (strip.plugins[s], nullptr);
        EXPECT_TRUE (strip.slotDesc_[s].name.isEmpty());
        EXPECT_TRUE (strip.lastGoodState[s].isEmpty());
    }
}

// Each slot's generation starts at the epoch plus stripIndex times eight plus the slot; for strip
// 63, slot 7 that is 63 * 8 + 7 = 511, so no two slots among 64 strips start at the same
// generation.
TEST (StripGenerations, SeededFromTheEpochByStripAndSlot)
{
    ServerChannelStrip first, last;
    first.stripIndex = 0;
    last.stripIndex = 63;
    first.seedSlotGenerations();
    last.seedSlotGenerations();

    EXPECT_EQ (first.slotGeneration[0].load(), kSvrSlotGenEpoch);
    EXPECT_EQ (last.slotGeneration[7].load(), kSvrSlotGenEpoch + 511);
}

// The epoch is a millisecond clock value shifted left by 20 bits, so its low 20 bits are zero, and
// shifting it back must give a time no later than now and no more than an hour (3,600,000 ms) ago.
TEST (StripGenerations, EpochIsTheStartTimeShiftedBy20Bits)
{
    const auto nowMs = static_cast<uint64_t> (juce::Time::currentTimeMillis());
    const auto epochMs = kSvrSlotGenEpoch >> 20;

    EXPECT_EQ (kSvrSlotGenEpoch & 0xfffff, 0u);
    EXPECT_LE (epochMs, nowMs);
    EXPECT_GT (epochMs, nowMs - 3'600'000u);
}

// Every load, take and remove bumps the slot's generation by exactly one, whether or not the slot
// held an instance.
TEST_F (StripSlots, LoadTakeAndRemoveEachAdvanceTheGeneration)
{
    strip0.seedSlotGenerations();
    const auto start = strip0.slotGeneration[3].load();

    ASSERT_TRUE (load (strip0, 3).wasOk());
    EXPECT_EQ (strip0.slotGeneration[3].load(), start + 1);
    EXPECT_EQ (strip0.slotState[3].load(), 0);

    // takePlugin hands over ownership; the slot is left in state 2, unlike the 0 a load sets, and
    // the loaded count drops back to zero.
    auto taken = strip0.takePlugin (3);
    ASSERT_NE (taken, nullptr);
    EXPECT_EQ (strip0.slotGeneration[3].load(), start + 2);
    EXPECT_EQ (strip0.slotState[3].load(), 2);
    EXPECT_EQ (strip0.loadedPluginCount.load(), 0);

    // Emptying an empty slot still advances it.
    strip0.removePlugin (3);
    EXPECT_EQ (strip0.slotGeneration[3].load(), start + 3);
    EXPECT_EQ (strip0.takePlugin (3), nullptr);
    EXPECT_EQ (strip0.slotGeneration[3].load(), start + 4);
    EXPECT_EQ (strip0.loadedPluginCount.load(), 0);

    // The taken instance moves to another strip.
    ASSERT_TRUE (strip1.loadPlugin (5, std::move (taken), kFixtureRate, kFixtureBlock).wasOk());
    EXPECT_EQ (strip1.loadedPluginCount.load(), 1);
    EXPECT_EQ (strip1.slotGeneration[5].load(), 1u);

    // The gain fixture halves the signal, so an output sample equal to half the input proves the
    // moved instance is running in its new strip.
    auto block = makeTestBlock();
    const auto input = block;
    strip1.processBlock (block, false, nullptr);
    EXPECT_EQ (block.getSample (0, 7), input.getSample (0, 7) * 0.5f);
}

// Replacing an occupant swaps the instance without counting a second plug-in, and a take followed
// by a load into another slot leaves the count at one.
TEST_F (StripSlots, LoadingIntoAnOccupiedSlotKeepsTheCount)
{
    ASSERT_TRUE (load (strip0, 0).wasOk());
    ASSERT_TRUE (load (strip0, 0).wasOk());
    EXPECT_EQ (strip0.loadedPluginCount.load(), 1);

    // A move within the strip.
    ASSERT_TRUE (strip0.loadPlugin (1, strip0.takePlugin (0), kFixtureRate, kFixtureBlock).wasOk());
    EXPECT_EQ (strip0.loadedPluginCount.load(), 1);
    EXPECT_EQ (strip0.plugins[0], nullptr);
    EXPECT_NE (strip0.plugins[1], nullptr);
}

// The recovery values are set dirty first, so the test can see the load clear the restart count,
// the fault latch and the slot state.
TEST_F (StripSlots, LoadResetsTheRecoveryStateAndTakesAFirstSnapshot)
{
    strip0.restartCount[2] = 2;
    strip0.slotFaulted[2] = true;
    strip0.slotState[2] = 1;

    ASSERT_TRUE (load (strip0, 2).wasOk());

    EXPECT_EQ (strip0.restartCount[2].load(), 0);
    EXPECT_FALSE (strip0.slotFaulted[2].load());
    EXPECT_EQ (strip0.slotState[2].load(), 0);
    EXPECT_EQ (strip0.slotDesc_[2].name, "ToviFixtureGain");

    // The saved state taken at load must match what the instance reports now, byte for byte.
    juce::MemoryBlock state;
    strip0.plugins[2]->getStateInformation (state);
    EXPECT_FALSE (strip0.lastGoodState[2].isEmpty());
    EXPECT_EQ (strip0.lastGoodState[2], state);
}

// getSlotDescription reads the live instance, so it turns empty on removal even though the stored
// description and the last good state stay behind.
TEST_F (StripSlots, DescriptionComesFromTheLiveInstanceOnly)
{
    ASSERT_TRUE (load (strip0, 4).wasOk());
    EXPECT_EQ (strip0.getSlotDescription (4).name, "ToviFixtureGain");

    strip0.removePlugin (4);
    EXPECT_TRUE (strip0.getSlotDescription (4).name.isEmpty());
    EXPECT_EQ (strip0.slotDesc_[4].name, "ToviFixtureGain");
    EXPECT_FALSE (strip0.lastGoodState[4].isEmpty());

    // Out-of-range slots 8 and -1 give an empty description rather than failing.
    EXPECT_TRUE (strip0.getSlotDescription (8).name.isEmpty());
    EXPECT_TRUE (strip0.getSlotDescription (-1).name.isEmpty());
}

// Slots -1 and 8 lie outside the strip: load fails, take returns null and remove does nothing;
// since this strip was never seeded, every generation must still be zero.
TEST_F (StripSlots, InvalidSlotsChangeNothing)
{
    for (const int slot : { -1, 8 })
    {
        EXPECT_TRUE (strip0.loadPlugin (slot, createFixture ("ToviFixtureGain"), kFixtureRate, kFixtureBlock).failed());
        EXPECT_EQ (strip0.takePlugin (slot), nullptr);
        strip0.removePlugin (slot);
    }

    EXPECT_EQ (strip0.loadedPluginCount.load(), 0);

    for (const auto& generation : strip0.slotGeneration)
        EXPECT_EQ (generation.load(), 0u);
}

// A replacement whose prepareToPlay throws must fail with a message naming prepareToPlay and leave
// the old occupant, its generation and the count untouched; loaded into an empty slot it leaves
// that slot empty.
TEST_F (StripSlots, ThrowingPrepareFailsAndLeavesTheSlotAlone)
{
    ASSERT_TRUE (load (strip0, 0).wasOk());
    auto* occupant = strip0.plugins[0].get();
    const auto generation = strip0.slotGeneration[0].load();

    const auto result = load (strip0, 0, "ToviFixturePrepareThrower");
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("prepareToPlay")) << result.getErrorMessage();

    EXPECT_EQ (strip0.plugins[0].get(), occupant);
    EXPECT_EQ (strip0.slotGeneration[0].load(), generation);
    EXPECT_EQ (strip0.loadedPluginCount.load(), 1);

    EXPECT_TRUE (load (strip0, 1, "ToviFixturePrepareThrower").failed());
    EXPECT_EQ (strip0.plugins[1], nullptr);
    EXPECT_EQ (strip0.loadedPluginCount.load(), 1);
}

TEST_F (StripSlots, ThrowingReleaseNeverEscapes)
{
    // Each operation releases an instance whose releaseResources throws.
    ASSERT_TRUE (load (strip0, 0, "ToviFixtureReleaseThrower").wasOk());
    // releaseAudio swallows the throw from releaseResources and keeps the instance loaded.
    EXPECT_NO_THROW (strip0.releaseAudio());
    EXPECT_NE (strip0.plugins[0], nullptr);

    // The strip must be prepared again after releaseAudio before the next load.
    ASSERT_TRUE (strip0.prepareAudio (kFixtureRate, kFixtureBlock).wasOk());
    ASSERT_TRUE (load (strip0, 0).wasOk()) << "replacing the throwing occupant";
    EXPECT_EQ (strip0.getSlotDescription (0).name, "ToviFixtureGain");

    ASSERT_TRUE (load (strip0, 1, "ToviFixtureReleaseThrower").wasOk());
    const auto generation = strip0.slotGeneration[1].load();
    EXPECT_NO_THROW (strip0.removePlugin (1));
    EXPECT_EQ (strip0.plugins[1], nullptr);
    // Remove still advances the generation by exactly one when the released instance throws.
    EXPECT_EQ (strip0.slotGeneration[1].load(), generation + 1);

    ASSERT_TRUE (load (strip0, 2, "ToviFixtureReleaseThrower").wasOk());
    std::unique_ptr<juce::AudioPluginInstance> taken;
    EXPECT_NO_THROW (taken = strip0.takePlugin (2));
    EXPECT_NE (taken, nullptr);
    // Slot 0 still holds the gain fixture, so the count is one after the take.
    EXPECT_EQ (strip0.loadedPluginCount.load(), 1);

    // The warning numbers channels and slots from one: the take from strip 0, slot 2 is logged as
    // Ch 1 Slot 3.
    const auto log = readFile (documentsFolder().getChildFile ("ToviServer_debug.log"));
    EXPECT_TRUE (log.contains ("[strip] WARN: Ch 1 Slot 3 releaseResources threw: fixture release thrower")) << log;
}

// Destroying a strip releases its loaded instances; the throw from the instance in slot 6 must not
// escape the destructor.
TEST_F (StripSlots, DestroyingAStripReleasesThrowingPlugInsQuietly)
{
    auto strip = std::make_unique<ServerChannelStrip>();
    ASSERT_TRUE (strip->prepareAudio (kFixtureRate, kFixtureBlock).wasOk());
    ASSERT_TRUE (load (*strip, 6, "ToviFixtureReleaseThrower").wasOk());
    ASSERT_TRUE (load (*strip, 7).wasOk());
    EXPECT_NO_THROW (strip.reset());
}

TEST_F (StripSlots, LoadFollowsTheStripsFormat)
{
    // The caller read the format before the engine was re-formatted.
    ASSERT_TRUE (strip0.prepareAudio (96000.0, 512).wasOk());
    // The loaded instance must report the strip's current 96000 Hz and 512 samples, and it must
    // process a 512-sample block at the fixture's half gain.
    ASSERT_TRUE (load (strip0, 0).wasOk());

    EXPECT_EQ (strip0.plugins[0]->getSampleRate(), 96000.0);
    EXPECT_EQ (strip0.plugins[0]->getBlockSize(), 512);

    auto block = makeTestBlock (512);
    const auto input = block;
    strip0.processBlock (block, false, nullptr);
    EXPECT_EQ (block.getSample (1, 511), input.getSample (1, 511) * 0.5f);
}

// prepareAudio re-prepares an instance that is already loaded, so the slot runs at 44100 Hz and
// 1024 samples without being reloaded.
TEST_F (StripSlots, PrepareAudioReformatsLoadedInstances)
{
    ASSERT_TRUE (load (strip0, 0).wasOk());
    ASSERT_TRUE (strip0.prepareAudio (44100.0, 1024).wasOk());

    EXPECT_EQ (strip0.plugins[0]->getSampleRate(), 44100.0);
    EXPECT_EQ (strip0.plugins[0]->getBlockSize(), 1024);

    auto block = makeTestBlock (1024);
    const auto input = block;
    strip0.processBlock (block, false, nullptr);
    EXPECT_EQ (block.getSample (0, 1000), input.getSample (0, 1000) * 0.5f);
}

// Loads the gain fixture in slot 0, then overwrites its saved state with a four-byte marker and
// sets the last capture to 10,000 ms, so a later capture shows up as a change of size.
class StripStateCapture : public StripSlots
{
protected:
    void SetUp() override
    {
        StripSlots::SetUp();
        ASSERT_TRUE (load (strip0, 0).wasOk());
        strip0.lastGoodState[0].replaceAll ("\x01\x02\x03\x04", 4);
        strip0.lastCaptureMs[0] = 10'000;
    }

    // Relies on the fixture's real state not being exactly four bytes long.
    bool captured() const { return strip0.lastGoodState[0].getSize() != 4; }
};

// captureSlotState on an empty slot leaves its saved state as it was, while on a loaded slot it
// replaces the marker.
TEST_F (StripStateCapture, EmptySlotKeepsItsSavedState)
{
    strip0.lastGoodState[1].replaceAll ("\x01\x02", 2);
    strip0.captureSlotState (1);
    EXPECT_EQ (strip0.lastGoodState[1].getSize(), 2u);

    strip0.captureSlotState (0);
    EXPECT_TRUE (captured());
}

// Capture waits until 2,000 ms have passed since the last capture: at 11,000 and 11,999 ms the
// dirty flag stays set, and at 12,000 ms (10,000 + 2,000) the state is captured, the flag cleared
// and the capture time moved.
TEST_F (StripStateCapture, ChangedSlotIsCapturedTwoSecondsAfterItsLastCapture)
{
    strip0.paramDirty[0] = true; // changed 500 ms after the last capture

    strip0.capturePendingStates (11'000);
    EXPECT_FALSE (captured());
    EXPECT_TRUE (strip0.paramDirty[0].load());

    strip0.capturePendingStates (11'999);
    EXPECT_FALSE (captured());

    strip0.capturePendingStates (12'000);
    EXPECT_TRUE (captured());
    EXPECT_FALSE (strip0.paramDirty[0].load());
    EXPECT_EQ (strip0.lastCaptureMs[0], 12'000);
}

// Without the dirty flag nothing is captured however late it is, and a fault latch blocks capture
// even when the slot is dirty, leaving the flag set.
TEST_F (StripStateCapture, UnchangedOrLatchedSlotsAreNotCaptured)
{
    strip0.capturePendingStates (50'000);
    EXPECT_FALSE (captured());

    strip0.paramDirty[0] = true;
    strip0.slotFaulted[0] = true;
    strip0.capturePendingStates (50'000);
    EXPECT_FALSE (captured());
    EXPECT_TRUE (strip0.paramDirty[0].load());
}

} // namespace

/*
 * Handles the strip's slot bookkeeping away from the render path: seeding slot generations,
 * capturing plug-in state into lastGoodState, and the engine switch's prepare and release of each
 * loaded instance. Every step that touches instances or slot buffers holds pluginLock, so for that
 * block a render thread silences the strip instead of waiting. Prepare, release and scheduled
 * capture catch plug-in exceptions per slot, so one failing slot does not stop the rest. Release
 * failures are logged after the lock is let go, and prepare failures come back in the Result.
 */
#include "engine/ServerChannelStrip.h"

#include "diagnostics/ServerLog.h"
#include "engine/ExceptionText.h"
#include "engine/SlotGenerationEpoch.h"

#include <algorithm>
#include <vector>

namespace
{

// Slot buffers get at least eight channels even for stereo plug-ins. The render path never
// resizes, and this leaves room for up to eight copied channels.
constexpr int kMinSlotBufferChannels = 8;
constexpr int64_t kMinCaptureIntervalMs = 2000;
} // namespace

ServerChannelStrip::ServerChannelStrip() = default;

ServerChannelStrip::~ServerChannelStrip()
{
    // Every instance is released before any is deleted. Slots are then destroyed from 7 down to 0,
    // and each direct_ goes before the plugin it drives.
    releaseAudio();

    for (int slot = kNumSlots - 1; slot >= 0; --slot)
    {
        direct_[static_cast<size_t> (slot)].reset();
        plugins[static_cast<size_t> (slot)].reset();
    }
}

void ServerChannelStrip::seedSlotGenerations() noexcept
{
    // Example: strip 2, slot 3 starts at kSvrSlotGenEpoch + 19. A stride of 8 equals kNumSlots, so
    // no two slots in any strips start from the same value.
    for (int slot = 0; slot < kNumSlots; ++slot)
        slotGeneration[static_cast<size_t> (slot)].store (
            kSvrSlotGenEpoch + 8u * static_cast<uint64_t> (stripIndex) + static_cast<uint64_t> (slot),
            std::memory_order_relaxed);
}

void ServerChannelStrip::captureSlotState (int slot)
{
    if (! isValidSlot (slot))
        return;

    const auto s = static_cast<size_t> (slot);
    const juce::ScopedLock lock (pluginLock);

    if (plugins[s] == nullptr)
        return;

    // Filled aside and swapped in, so a plug-in that throws leaves the last
    // good state as it was.
    juce::MemoryBlock fresh;
    // This runs under pluginLock, so no render thread processes the instance while its state is
    // being read.
    plugins[s]->getStateInformation (fresh);
    lastGoodState[s].swapWith (fresh);
}

void ServerChannelStrip::capturePendingStates (int64_t nowMs)
{
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto s = static_cast<size_t> (slot);

        // A latched slot keeps the state it had before its crash.
        if (slotFaulted[s].load (std::memory_order_relaxed))
            continue;

        // The flag is cleared before the capture, so a change that arrives during the capture sets
        // it again and is caught on a later pass.
        if (! paramDirty[s].exchange (false, std::memory_order_relaxed))
            continue;

        // Too soon, so the flag is restored. Example: after a capture at 10,000 ms, a change at
        // 11,500 ms waits for a pass at or after 12,000 ms.
        if (nowMs - lastCaptureMs[s] < kMinCaptureIntervalMs)
        {
            paramDirty[s].store (true, std::memory_order_relaxed);
            continue;
        }

        try
        {
            captureSlotState (slot);
        }
        catch (...)
        {
            toviServerLog ("[strip] WARN: Ch " + juce::String (stripIndex + 1) + " Slot " + juce::String (slot + 1)
                           + " state capture threw: " + currentExceptionText() + " (last good state kept)");
        }

        // The time is stamped even when the capture threw, so a throwing plug-in is not asked
        // again within 2000 ms either.
        lastCaptureMs[s] = nowMs;
    }
}

juce::Result ServerChannelStrip::prepareAudio (double newSampleRate, int newBlockSize)
{
    juce::StringArray failures;

    {
        const juce::ScopedLock lock (pluginLock);

        // These are stored under the lock, so sizeSlotBuffer, which reads blockSize, sees the same
        // format as the buffers sized here.
        sampleRate.store (newSampleRate, std::memory_order_relaxed);
        blockSize.store (newBlockSize, std::memory_order_relaxed);

        for (int slot = 0; slot < kNumSlots; ++slot)
        {
            const auto s = static_cast<size_t> (slot);
            // Example: a plug-in with 2 inputs and 6 outputs gets 8 channels, and one with 10
            // outputs gets 10.
            int channels = kMinSlotBufferChannels;

            if (plugins[s] != nullptr)
                channels = std::max ({ channels, plugins[s]->getTotalNumInputChannels(),
                                       plugins[s]->getTotalNumOutputChannels() });

            // Buffers are sized here, where allocating is allowed. The render path only checks
            // sizes and passes the block through when a buffer is too small.
            slotBuffers[s].setSize (channels, newBlockSize, false, true, true);
            slotBuffers[s].clear();
        }

        for (int slot = 0; slot < kNumSlots; ++slot)
        {
            const auto s = static_cast<size_t> (slot);

            if (plugins[s] == nullptr)
                continue;

            // Set to zero first, so a slot whose prepare throws stays unprepared and passes its
            // audio through. It gets newBlockSize only after both calls succeed.
            preparedBlockSize_[s] = 0;

            try
            {
                direct_[s]->prepareToPlay (newSampleRate, newBlockSize);
                direct_[s]->initDirectProcessing (newSampleRate, newBlockSize);
                preparedBlockSize_[s] = newBlockSize;
            }
            catch (...)
            {
                failures.add ("Slot " + juce::String (slot + 1) + ": " + currentExceptionText());
            }
        }
    }

    if (failures.isEmpty())
        return juce::Result::ok();

    return juce::Result::fail ("prepareToPlay threw in Ch " + juce::String (stripIndex + 1) + " "
                               + failures.joinIntoString ("; "));
}

void ServerChannelStrip::releaseAudio()
{
    // Failures are collected under the lock and logged after it is released, so the lock is not
    // held while logging.
    std::vector<ReleaseFailure> failures;

    {
        const juce::ScopedLock lock (pluginLock);

        for (int slot = 0; slot < kNumSlots; ++slot)
            if (plugins[static_cast<size_t> (slot)] != nullptr)
                if (auto failure = releaseSlot (slot); failure.slot >= 0)
                    failures.push_back (failure);
    }

    for (const auto& failure : failures)
        logReleaseFailure (failure);
}

ServerChannelStrip::ReleaseFailure ServerChannelStrip::releaseSlot (int slot)
{
    const auto s = static_cast<size_t> (slot);

    // Released or not, the instance is no longer prepared: it is passed
    // through until its next prepare.
    preparedBlockSize_[s] = 0;

    try
    {
        direct_[s]->releaseResources();
        return {};
    }
    catch (...)
    {
        // A slot of 0 or more marks a failure. The default value has slot -1, which releaseAudio
        // reads as success.
        return { slot, currentExceptionText() };
    }
}

void ServerChannelStrip::logReleaseFailure (const ReleaseFailure& failure) const
{
    toviServerLog ("[strip] WARN: Ch " + juce::String (stripIndex + 1) + " Slot " + juce::String (failure.slot + 1)
                   + " releaseResources threw: " + failure.what);
}

void ServerChannelStrip::sizeSlotBuffer (int slot, int minimumChannels)
{
    auto& buffer = slotBuffers[static_cast<size_t> (slot)];
    const int channels = std::max (kMinSlotBufferChannels, minimumChannels);
    const int samples = blockSize.load (std::memory_order_relaxed);

    // The buffer only grows: one already large enough in both dimensions is kept, so repeated
    // calls neither reallocate nor clear it.
    if (buffer.getNumChannels() >= channels && buffer.getNumSamples() >= samples)
        return;

    buffer.setSize (channels, samples, false, true, true);
    buffer.clear();
}

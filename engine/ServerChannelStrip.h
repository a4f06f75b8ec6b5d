#pragma once

#include "engine/PluginDirectProcessing.h"
#include "engine/RetiredPluginInstances.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// One of the server's 64 mixer channels: its mixing settings and eight
// plug-in slots that run in series, slot 0 first, with the bookkeeping that
// crash isolation and recovery need per slot.
//
// Threads:
// - Mixing settings, slotState, sidechainSource and paramDirty are single
//   atomic values that client handler threads and the control thread store
//   without a lock. Every atomic of the strip uses relaxed ordering: each
//   value is used on its own and a change takes effect from the next block.
// - pluginLock (recursive, priority-inheriting) guards the instances, slot
//   names, descriptions, saved states and slot buffers, and every call into a
//   hosted instance. Render threads only ever try it.
// - nameLock guards name only; the two locks are never held together.
class ServerChannelStrip
{
public:
    static constexpr int kNumSlots = 8;

    template <typename T>
    using PerSlot = std::array<T, kNumSlots>;

    using CrashCallback = std::function<void (int stripIndex, int slot, uint64_t generation, int64_t timeMs)>;
    using RestartCallback = std::function<void (int stripIndex, int slot)>;

    ServerChannelStrip();

    // Message thread, after the engine, the workers and the control thread
    // have stopped. Releases and deletes every instance, those still waiting
    // to be retired included; exceptions of the plug-ins stay inside.
    ~ServerChannelStrip();

    ServerChannelStrip (const ServerChannelStrip&) = delete;
    ServerChannelStrip& operator= (const ServerChannelStrip&) = delete;

    //==========================================================================
    // Render thread (the engine clock thread or a strip worker), one call per
    // strip per block: renders the block in place. Never waits for the strip,
    // allocates nothing unless a plug-in throws, never throws. stripInputs
    // points at the 64 routed strip inputs of this block (the sidechain
    // sources) or is null.
    void processBlock (juce::AudioBuffer<float>& buffer, bool anySolo,
                       const juce::AudioBuffer<float>* stripInputs) noexcept;

    //==========================================================================
    // Slot operations: never a render thread. Slot numbers outside 0 to 7
    // change nothing. An instance that leaves the strip through them is
    // destroyed on the message thread only, once no render thread can reach
    // it (see RetiredPluginInstances): at once when the operation runs there,
    // otherwise by a step posted there.

    // Installs an instance: stereo layout, prepared outside the lock, then
    // swapped in under it; the slot's previous instance is retired. Fails
    // (retiring the new instance, leaving the slot as it was) for an invalid
    // slot or when prepareToPlay throws. For a VST3 instance the message
    // thread calls it: the instance's prepare and first state read take the
    // framework's message lock, which a thread that the message thread may
    // wait for must never take.
    // sampleRate and blockSize are the engine format as the caller read it; if
    // the strip was re-formatted meanwhile, the instance is prepared again for
    // the strip's format, so it is never fed more than it was prepared for.
    juce::Result loadPlugin (int slot, std::unique_ptr<juce::AudioPluginInstance> instance,
                             double sampleRate, int blockSize);

    // Detaches the slot's instance, its audio resources released and its
    // state intact, ready for loadPlugin elsewhere; empty for an empty slot.
    // The caller owns it: it loads it again or lets it go on the message
    // thread.
    std::unique_ptr<juce::AudioPluginInstance> takePlugin (int slot);

    // Detaches the slot's instance and retires it. Never waits for the
    // message thread.
    void removePlugin (int slot);

    // A fresh description from the slot's live instance; empty for an empty
    // or invalid slot.
    juce::PluginDescription getSlotDescription (int slot) const;

    //==========================================================================
    // Message thread only (a VST3 plug-in's state is read on it): replaces
    // the slot's last good state by the instance's current state. An empty
    // slot keeps its saved state; so does the slot when the plug-in throws,
    // and the exception passes to the caller.
    void captureSlotState (int slot);

    // Message thread, the housekeeping tick's state capture for this strip:
    // every unlatched slot whose parameters changed is captured once at least
    // 2000 ms passed since its last capture (nowMs on the monotonic clock); a
    // later pass catches the others.
    // A plug-in that throws keeps its last good state and is logged.
    void capturePendingStates (int64_t nowMs);

    //==========================================================================
    // Engine switch.

    // Message thread, while no render thread runs: the strip's part of
    // switching the engine on. Sets the format, sizes the slot buffers and
    // prepares every loaded instance for it. A slot whose prepareToPlay
    // throws passes its audio through unprocessed until its next prepare;
    // the result names those slots.
    juce::Result prepareAudio (double newSampleRate, int newBlockSize);

    // Any non-render thread (the engine switch-off runs one per strip in
    // parallel; the destructor): releases every instance's audio resources.
    // The instances stay loaded. Exceptions of the plug-ins stay inside and
    // are logged.
    void releaseAudio();

    // Server object's constructor, after stripIndex is set: the slot
    // generations start from kSvrSlotGenEpoch + 8 x stripIndex + slot.
    void seedSlotGenerations() noexcept;

    //==========================================================================
    // Mixing settings.
    std::atomic<float> inputGainDb { 0.0f };  // -100 dB or less (and NaN): silence
    std::atomic<float> outputGainDb { 0.0f }; // same law, after the pan
    std::atomic<float> pan { 0.0f };          // -1 left to +1 right
    std::atomic<bool> mute { false };
    std::atomic<bool> soloed { false };
    std::atomic<bool> fxBypass { false };     // skips the whole chain

    PerSlot<std::atomic<uint8_t>> slotState {};       // 0: processed; else skipped (2: taken or removed)
    std::atomic<uint16_t> loadedPluginCount { 0 };    // 0: the strip is not served
    PerSlot<std::atomic<uint8_t>> sidechainSource {}; // 1 to 64: strip feeding channels 2 and 3; 0: none

    PerSlot<juce::String> slotName; // last name a client loaded; under pluginLock

    int stripIndex = 0;
    bool isStereo = true;
    juce::String name;              // under nameLock
    juce::CriticalSection nameLock;

    PerSlot<std::unique_ptr<juce::AudioPluginInstance>> plugins; // under pluginLock
    juce::CriticalSection pluginLock;

    std::atomic<uint32_t> contentionCount { 0 }; // blocks silenced by a busy pluginLock; never reset

    // Crash recovery, per slot.
    PerSlot<std::atomic<bool>> slotFaulted {};        // crash latch: the slot passes its audio through
    PerSlot<std::atomic<uint64_t>> slotGeneration {}; // +1 on every load, take and removal
    CrashCallback onPluginCrashed;                    // called on the message thread for every caught crash
    RestartCallback onSlotRestartRequested;
    PerSlot<juce::PluginDescription> slotDesc_;       // last installed instance; under pluginLock
    PerSlot<juce::MemoryBlock> lastGoodState;         // under pluginLock
    PerSlot<std::atomic<int>> restartCount {};        // reload requests since the last successful load
    PerSlot<std::atomic<bool>> paramDirty {};         // parameters or state set from outside since the last capture
    PerSlot<int64_t> lastCaptureMs {};                // message thread; monotonic ms
    PerSlot<int> autoRestartCount {};                 // message thread
    PerSlot<int64_t> lastAutoRestartMs {};            // message thread; 0: never

    // The format the slots are prepared and sized for; written by
    // prepareAudio under pluginLock.
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> blockSize { 512 };

private:
    struct ReleaseFailure
    {
        int slot = -1;
        juce::String what;
    };

    // What a load takes out of an occupied slot, deleted after the lock.
    struct Displaced
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::unique_ptr<PluginDirectProcessing> direct;
        ReleaseFailure release;
    };

    static bool isValidSlot (int slot) noexcept { return slot >= 0 && slot < kNumSlots; }

    // Block processing.
    void applyGain (juce::AudioBuffer<float>& buffer, float gainDb, float& lastDb, float& linear) noexcept;
    void runChain (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* stripInputs) noexcept;
    void processSlot (int slot, juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* stripInputs);
    void processThroughSlotBuffer (int slot, int channels, juce::AudioBuffer<float>& buffer,
                                   const juce::AudioBuffer<float>* stripInputs);
    void reportCrash (int slot) noexcept;

    // Slot operations, under pluginLock.
    static void prepareForStereo (juce::AudioPluginInstance& instance);
    Displaced install (int slot, std::unique_ptr<juce::AudioPluginInstance> instance,
                       std::unique_ptr<PluginDirectProcessing> direct, int preparedBlockSize,
                       juce::MemoryBlock& firstState);
    void sizeSlotBuffer (int slot, int minimumChannels);
    ReleaseFailure releaseSlot (int slot);
    void logReleaseFailure (const ReleaseFailure& failure) const;

    PerSlot<juce::AudioBuffer<float>> slotBuffers; // under pluginLock; the render thread's work buffers
    juce::MidiBuffer midiBuffer;                   // the empty event list handed to every slot

    // Render thread only: the linear gains and the dB values they were made for.
    float lastInputGainDb = 0.0f;
    float inputGainLinear = 1.0f;
    float lastOutputGainDb = 0.0f;
    float outputGainLinear = 1.0f;

    // Under pluginLock, with plugins. Declared after plugins so that each is
    // destroyed before the instance it drives.
    PerSlot<std::unique_ptr<PluginDirectProcessing>> direct_;
    PerSlot<int> preparedBlockSize_ {}; // 0: the slot is not prepared and is passed through

    RetiredPluginInstances retired_;
};

// The slot operations of ServerChannelStrip: load, take, remove, describe.

#include "engine/ServerChannelStrip.h"

#include "diagnostics/PatchLogger.h"
#include "engine/ExceptionText.h"

#include <algorithm>

namespace
{

// A format change of the engine can land between a load's prepare and its
// swap; the load then prepares again. More attempts than this mean the format
// keeps changing, and the load gives up.
constexpr int kMaxPrepareAttempts = 3;

// An instance that a failed load leaves behind is released here, where its
// exceptions are caught, rather than by its destructor.
void releaseQuietly (PluginDirectProcessing& direct)
{
    try
    {
        direct.releaseResources();
    }
    catch (...)
    {
    }
}

juce::Result prepareInstance (PluginDirectProcessing& direct, double sampleRate, int blockSize)
{
    try
    {
        direct.prepareToPlay (sampleRate, blockSize);
    }
    catch (...)
    {
        return juce::Result::fail ("prepareToPlay threw: " + currentExceptionText());
    }

    try
    {
        direct.initDirectProcessing (sampleRate, blockSize);
        return juce::Result::ok();
    }
    catch (...)
    {
        releaseQuietly (direct);
        return juce::Result::fail ("Direct processing set-up threw: " + currentExceptionText());
    }
}

} // namespace

void ServerChannelStrip::prepareForStereo (juce::AudioPluginInstance& instance)
{
    const auto stereo = juce::AudioChannelSet::stereo();

    if (instance.getBusCount (true) >= 2)
        if (auto* sidechain = instance.getBus (true, 1); sidechain != nullptr && ! sidechain->isEnabled())
            sidechain->enable();

    auto layout = instance.getBusesLayout();

    for (auto& set : layout.inputBuses)
        set = stereo;

    for (auto& set : layout.outputBuses)
        set = stereo;

    if (instance.setBusesLayout (layout) || instance.getBusCount (true) < 2)
        return;

    // Refused with its sidechain: try a single stereo input. Whatever the
    // instance accepts now is the layout it runs with.
    juce::AudioProcessor::BusesLayout mainOnly;
    mainOnly.inputBuses.add (stereo);

    for (int bus = 0; bus < instance.getBusCount (false); ++bus)
        mainOnly.outputBuses.add (stereo);

    instance.setBusesLayout (mainOnly);
}

juce::Result ServerChannelStrip::loadPlugin (int slot, std::unique_ptr<juce::AudioPluginInstance> instance,
                                             double rate, int size)
{
    std::unique_ptr<PluginDirectProcessing> direct;

    // An instance that is not installed leaves the way every other one does.
    const auto refuse = [&] (const juce::Result& failure)
    {
        retired_.retire (std::move (instance), std::move (direct));
        return failure;
    };

    if (! isValidSlot (slot))
        return refuse (juce::Result::fail ("Invalid slot"));

    if (instance == nullptr)
        return juce::Result::fail ("No plug-in instance");

    // The expensive part runs before the lock, while no other thread can
    // reach the instance; render threads are held off only for the swap.
    try
    {
        prepareForStereo (*instance);
        direct = PluginDirectProcessing::createFor (*instance);
    }
    catch (...)
    {
        return refuse (juce::Result::fail ("Plug-in set-up threw: " + currentExceptionText()));
    }

    if (auto prepared = prepareInstance (*direct, rate, size); prepared.failed())
        return refuse (prepared);

    // The first snapshot is taken before the swap as well: a VST3 plug-in's
    // state is read on the message thread, which must never be waited for
    // while this strip's lock is held. A plug-in that cannot give its state
    // still loads, with an empty last good state.
    juce::MemoryBlock firstState;

    try
    {
        instance->getStateInformation (firstState);
    }
    catch (...)
    {
        firstState.reset();
    }

    Displaced displaced;

    for (int attempt = 1;; ++attempt)
    {
        {
            const juce::ScopedLock lock (pluginLock);
            const double stripRate = sampleRate.load (std::memory_order_relaxed);
            const int stripBlockSize = blockSize.load (std::memory_order_relaxed);

            if (rate == stripRate && size >= stripBlockSize)
            {
                displaced = install (slot, std::move (instance), std::move (direct), size, firstState);
                break;
            }

            // The engine was re-formatted after the caller read its format.
            rate = stripRate;
            size = stripBlockSize;
        }

        if (attempt == kMaxPrepareAttempts)
        {
            releaseQuietly (*direct);
            return refuse (juce::Result::fail ("The engine format kept changing while the plug-in was prepared"));
        }

        if (auto prepared = prepareInstance (*direct, rate, size); prepared.failed())
            return refuse (prepared);
    }

    // Retired outside the lock: a VST3 instance is destroyed on the message
    // thread, which may itself be waiting for this strip's lock.
    retired_.retire (std::move (displaced.instance), std::move (displaced.direct));

    if (displaced.release.slot >= 0)
        logReleaseFailure (displaced.release);

    return juce::Result::ok();
}

ServerChannelStrip::Displaced ServerChannelStrip::install (int slot, std::unique_ptr<juce::AudioPluginInstance> instance,
                                                           std::unique_ptr<PluginDirectProcessing> direct,
                                                           int preparedBlockSize, juce::MemoryBlock& firstState)
{
    const auto s = static_cast<size_t> (slot);
    Displaced displaced;

    if (plugins[s] != nullptr)
    {
        displaced.release = releaseSlot (slot);
        displaced.direct = std::move (direct_[s]);
        displaced.instance = std::move (plugins[s]);
    }

    const int channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());

    plugins[s] = std::move (instance);
    direct_[s] = std::move (direct);
    preparedBlockSize_[s] = preparedBlockSize;

    if (displaced.instance == nullptr)
        loadedPluginCount.fetch_add (1, std::memory_order_relaxed);

    sizeSlotBuffer (slot, channels);
    slotGeneration[s].fetch_add (1, std::memory_order_relaxed);
    slotFaulted[s].store (false, std::memory_order_relaxed);
    slotState[s].store (0, std::memory_order_relaxed);

    juce::PluginDescription description;
    plugins[s]->fillInPluginDescription (description);
    slotDesc_[s] = description;
    lastGoodState[s].swapWith (firstState);

    restartCount[s].store (0, std::memory_order_relaxed);
    ToviPatch::PatchLogger::notifyChainChanged();
    return displaced;
}

std::unique_ptr<juce::AudioPluginInstance> ServerChannelStrip::takePlugin (int slot)
{
    if (! isValidSlot (slot))
        return {};

    const auto s = static_cast<size_t> (slot);
    std::unique_ptr<juce::AudioPluginInstance> taken;
    std::unique_ptr<PluginDirectProcessing> takenDirect;
    ReleaseFailure release;

    {
        const juce::ScopedLock lock (pluginLock);

        if (plugins[s] != nullptr)
        {
            release = releaseSlot (slot);
            takenDirect = std::move (direct_[s]);
            taken = std::move (plugins[s]);
            loadedPluginCount.fetch_sub (1, std::memory_order_relaxed);
        }

        slotGeneration[s].fetch_add (1, std::memory_order_relaxed);
        slotFaulted[s].store (false, std::memory_order_relaxed);
        slotState[s].store (2, std::memory_order_relaxed);
    }

    takenDirect.reset();

    if (taken != nullptr)
        ToviPatch::PatchLogger::notifyChainChanged();

    if (release.slot >= 0)
        logReleaseFailure (release);

    return taken;
}

void ServerChannelStrip::removePlugin (int slot)
{
    retired_.retire (takePlugin (slot));
}

juce::PluginDescription ServerChannelStrip::getSlotDescription (int slot) const
{
    juce::PluginDescription description;
    const juce::ScopedLock lock (pluginLock);

    if (isValidSlot (slot))
        if (const auto& instance = plugins[static_cast<size_t> (slot)]; instance != nullptr)
            instance->fillInPluginDescription (description);

    return description;
}

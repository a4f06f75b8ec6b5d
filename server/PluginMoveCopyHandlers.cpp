/*
 * Moves, copies and chain-copies plug-in instances between strip slots. Each public handler checks
 * addresses on the client's handler thread, posts its work through runOnMessageThreadAndWait, and
 * returns what its SharedAckReply yields. The posted work reads a source with readSource and
 * rebuilds instances with placeCopy. A move instead takes the instances out of both slots and
 * loads them back with loadPlugin, carrying their slot states with them. Every reply starts from
 * ackRefusal; success turns one into a success reply.
 */
#include "server/PluginMoveCopyHandlers.h"

#include "engine/EngineState.h"
#include "engine/ExceptionText.h"
#include "engine/ServerChannelStrip.h"
#include "net/ToviCommandServer.h"
#include "server/ClientRequestChecks.h"
#include "server/MessageThreadWait.h"
#include "server/PluginInstanceCreation.h"
#include "server/SharedAckReply.h"

#include <memory>
#include <optional>

namespace
{

constexpr const char* kNoSourceText = "No plugin in source slot";
constexpr const char* kMoveTimedOutText = "Plugin move timed out (30s)";
constexpr const char* kCopyTimedOutText = "Plugin copy timed out (30s)";
constexpr const char* kChainTimedOutText = "FX chain copy timed out (60s)";

// What a copy takes from its source slot.
struct CopySource
{
    juce::PluginDescription description;
    juce::MemoryBlock state;
};

// Where a copy lands, in the engine's format as the request found it.
struct CopyTarget
{
    ServerChannelStrip& strip;
    int slot;
    double sampleRate;
    int blockSize;
};

// Built from a refusal with empty text and then marked successful, so both kinds of reply echo the
// channel and slot the same way.
ToviNet::PluginLoadAckPayload success (uint32_t channel, uint32_t slot, const juce::String& name)
{
    auto reply = ackRefusal (channel, slot, "");
    reply.success = 1;
    reply.pluginName = name;
    return reply;
}

// An early check only: the slot can still be emptied before the posted copy runs, and readSource
// then reports that with the same text.
bool holdsInstance (ServerChannelStrip& strip, int slot)
{
    const juce::ScopedLock lock (strip.pluginLock);
    return strip.plugins[static_cast<size_t> (slot)] != nullptr;
}

// Message thread (a VST3 state is read there): the slot's plug-in and state,
// or nothing for an empty slot.
std::optional<CopySource> readSource (ServerChannelStrip& strip, int slot)
{
    // The plug-in lock is held across both the description lookup and the state read.
    const juce::ScopedLock lock (strip.pluginLock);
    auto& instance = strip.plugins[static_cast<size_t> (slot)];

    if (instance == nullptr)
        return std::nullopt;

    CopySource source;
    source.description = strip.getSlotDescription (slot);
    instance->getStateInformation (source.state);
    return source;
}

// Message thread: a new instance of the source with its state, in the
// target slot (loadPlugin sets its layout and prepares it). created tells a
// failure of the format to create the instance from a failed load.
juce::Result placeCopy (const CopySource& source, juce::AudioPluginFormatManager& formats, const CopyTarget& target,
                        bool& created)
{
    juce::String error;
    auto instance = createPluginInstance (formats, source.description, target.sampleRate, target.blockSize, error);
    // created separates a format that returned no instance from a loadPlugin failure; runChainCopy
    // reports only the second.
    created = instance != nullptr;

    if (! created)
        return juce::Result::fail (error);

    // An empty state leaves the new instance at its defaults.
    if (! source.state.isEmpty())
        instance->setStateInformation (source.state.getData(), static_cast<int> (source.state.getSize()));

    // The new instance reaches the slot only through loadPlugin, which also deals with whatever
    // the slot held.
    return target.strip.loadPlugin (target.slot, std::move (instance), target.sampleRate, target.blockSize);
}

// Message thread: one single copy, its outcome in shared.
void runCopy (SharedAckReply& shared, juce::AudioPluginFormatManager& formats, ServerChannelStrip& sourceStrip,
              int sourceSlot, const CopyTarget& target, uint32_t channel, uint32_t slot)
{
    try
    {
        const auto source = readSource (sourceStrip, sourceSlot);

        if (! source)
        {
            // An empty source at run time gets the same refusal text as the handler-thread check
            // in copy.
            shared.set (ackRefusal (channel, slot, kNoSourceText));
            return;
        }

        bool created = false;

        if (const auto placed = placeCopy (*source, formats, target, created); placed.failed())
        {
            // A single copy reports both creation and load failures, unlike a chain copy.
            shared.set (ackRefusal (channel, slot, placed.getErrorMessage().toRawUTF8()));
            return;
        }

        shared.set (success (channel, slot, source->description.name));
    }
    catch (...)
    {
        // The exception text is carried in the refusal, so nothing leaves the posted work.
        shared.set (ackRefusal (channel, slot, ("Plug-in copy threw: " + currentExceptionText()).toRawUTF8()));
    }
}

// Message thread: all eight slots, in order. A slot whose instance the
// format cannot create keeps what it held, unreported; anything else that
// fails is reported (the first failure), after every slot was tried.
void runChainCopy (SharedAckReply& shared, juce::AudioPluginFormatManager& formats, ServerChannelStrip& sourceStrip,
                   ServerChannelStrip& destination, double sampleRate, int blockSize, uint32_t channel)
{
    // Only the first failure is kept, and every later slot is still tried. For example, if slot 2
    // fails to load and slot 5 throws, the reply reads "Slot 2: …".
    juce::String firstFailure;

    for (int slot = 0; slot < ServerChannelStrip::kNumSlots; ++slot)
    {
        try
        {
            const auto source = readSource (sourceStrip, slot);

            if (! source)
            {
                // An empty source slot empties the destination slot too, so the destination ends
                // up mirroring the source.
                destination.removePlugin (slot);
                continue;
            }

            bool created = false;
            const auto placed = placeCopy (*source, formats, { destination, slot, sampleRate, blockSize }, created);

            // If the format could not create the instance, created is false and the failure is
            // skipped: the destination slot keeps what it held.
            if (placed.failed() && created && firstFailure.isEmpty())
                firstFailure = "Slot " + juce::String (slot) + ": " + placed.getErrorMessage();
        }
        catch (...)
        {
            if (firstFailure.isEmpty())
                firstFailure = "Slot " + juce::String (slot) + ": plug-in copy threw: " + currentExceptionText();
        }
    }

    // A chain copy always replies with slot 0 and no plug-in name.
    shared.set (firstFailure.isEmpty() ? success (channel, 0, {})
                                       : ackRefusal (channel, 0, firstFailure.toRawUTF8()));
}

// Message thread (the loads prepare the instances and read their first
// state there): the move itself, its reply the outcome.
ToviNet::PluginLoadAckPayload runMove (EngineState& engine, const ToviNet::PluginMovePayload& request)
{
    // move validated both addresses before posting, so channel - 1 is in range for both strips.
    auto& source = *engine.strips_[request.srcChannel - 1];
    auto& destination = *engine.strips_[request.dstChannel - 1];
    const auto srcSlot = static_cast<int> (request.srcSlot);
    const auto dstSlot = static_cast<int> (request.dstSlot);

    try
    {
        // Both slot states are read before the instances are taken out, so each state can follow
        // its instance to the other slot.
        const auto sourceState = source.slotState[request.srcSlot].load();
        const auto destinationState = destination.slotState[request.dstSlot].load();

        // A null instance means the source slot was empty; nothing has changed yet when this
        // refusal returns.
        auto moved = source.takePlugin (srcSlot);

        if (moved == nullptr)
            return ackRefusal (request.dstChannel, request.dstSlot, kNoSourceText);

        // The destination's instance, possibly null, is taken out to make room and then goes back
        // into the source slot, which makes the move a swap.
        auto displaced = destination.takePlugin (dstSlot);
        const auto rate = engine.currentSampleRate_.load();
        const auto blockSize = engine.currentBlockSize_.load();

        const auto movedIn = destination.loadPlugin (dstSlot, std::move (moved), rate, blockSize);

        // The state follows only a successful load; after a failure the destination keeps its
        // previous slotState value.
        if (movedIn.wasOk())
            destination.slotState[request.dstSlot].store (sourceState);

        // The displaced instance goes back even when the move itself failed.
        auto movedBack = juce::Result::ok();

        // If the destination was empty, the source slot stays empty and its state is left as it
        // was.
        if (displaced != nullptr)
        {
            movedBack = source.loadPlugin (srcSlot, std::move (displaced), rate, blockSize);

            if (movedBack.wasOk())
                source.slotState[request.srcSlot].store (destinationState);
        }

        // A failure moving in takes precedence over one moving back; only one message is reported.
        if (const auto failed = movedIn.failed() ? movedIn : movedBack; failed.failed())
            return ackRefusal (request.dstChannel, request.dstSlot, failed.getErrorMessage().toRawUTF8());

        return success (request.dstChannel, request.dstSlot, {});
    }
    catch (...)
    {
        // Any exception becomes a refusal for the destination that names the exception's text.
        return ackRefusal (request.dstChannel, request.dstSlot,
                           ("Plug-in move threw: " + currentExceptionText()).toRawUTF8());
    }
}

// Move and copy share their record's layout and their address check.
template <typename Request>
bool isValidPluginPair (const Request& request) noexcept
{
    // Both ends must pass the slot check before any strip is indexed.
    return isValidSlotAddress (request.srcChannel, request.srcSlot)
        && isValidSlotAddress (request.dstChannel, request.dstSlot);
}

} // namespace

ToviNet::PluginLoadAckPayload PluginMoveCopyHandlers::move (const ToviNet::PluginMovePayload& request) const
{
    if (! isValidPluginPair (request))
        return ackRefusal (request.dstChannel, request.dstSlot, kInvalidSlotAddressText);

    // shared outlives this call when the work runs after a timeout; its reply starts out addressed
    // to the destination.
    auto shared = std::make_shared<SharedAckReply> (request.dstChannel, request.dstSlot);

    // The request is copied into the closure, so the work does not depend on the caller's record
    // still existing when it runs.
    const bool finished = runOnMessageThreadAndWait (
        services_.postToMessageThread,
        [shared, &engine = services_.engine, request] { shared->set (runMove (engine, request)); },
        services_.moveTimeoutMs);

    // finished is false after a timeout or an early exit; a move that runs later still takes
    // effect.
    return shared->takeOrTimeOut (finished, kMoveTimedOutText);
}

ToviNet::PluginLoadAckPayload PluginMoveCopyHandlers::copy (const ToviNet::PluginCopyPayload& request) const
{
    if (! isValidPluginPair (request))
        return ackRefusal (request.dstChannel, request.dstSlot, kInvalidSlotAddressText);

    auto& engine = services_.engine;
    auto& source = *engine.strips_[request.srcChannel - 1];
    const auto srcSlot = static_cast<int> (request.srcSlot);

    // Refusing here avoids posting work for an empty source; runCopy checks again when it runs.
    if (! holdsInstance (source, srcSlot))
        return ackRefusal (request.dstChannel, request.dstSlot, kNoSourceText);

    auto shared = std::make_shared<SharedAckReply> (request.dstChannel, request.dstSlot);

    // Rate and block size are read now, so the copy is prepared in the engine's format as the
    // request found it.
    const CopyTarget target { *engine.strips_[request.dstChannel - 1], static_cast<int> (request.dstSlot),
                              engine.currentSampleRate_.load(), engine.currentBlockSize_.load() };

    const bool finished = runOnMessageThreadAndWait (
        services_.postToMessageThread,
        [shared, &formats = services_.formats, &source, srcSlot, target, channel = request.dstChannel,
         slot = request.dstSlot]
        {
            runCopy (*shared, formats, source, srcSlot, target, channel, slot);
        },
        services_.copyTimeoutMs);

    return shared->takeOrTimeOut (finished, kCopyTimedOutText);
}

ToviNet::PluginLoadAckPayload PluginMoveCopyHandlers::copyChain (const ToviNet::FxChainCopyPayload& request) const
{
    // Invalid channels and a copy of a strip onto itself are refused; the refusal echoes slot 0.
    if (! isValidChannel (request.srcChannel) || ! isValidChannel (request.dstChannel)
        || request.srcChannel == request.dstChannel)
        return ackRefusal (request.dstChannel, 0, kInvalidChannelsText);

    auto& engine = services_.engine;
    auto shared = std::make_shared<SharedAckReply> (request.dstChannel, 0);

    const bool finished = runOnMessageThreadAndWait (
        services_.postToMessageThread,
        [shared, &formats = services_.formats, &source = *engine.strips_[request.srcChannel - 1],
         &destination = *engine.strips_[request.dstChannel - 1], rate = engine.currentSampleRate_.load(),
         blockSize = engine.currentBlockSize_.load(), channel = request.dstChannel]
        {
            runChainCopy (*shared, formats, source, destination, rate, blockSize, channel);
        },
        services_.chainTimeoutMs);

    return shared->takeOrTimeOut (finished, kChainTimedOutText);
}

void PluginMoveCopyHandlers::install (ToviNet::ToviCommandServer& commandServer, Services services)
{
    // One const handler object is shared by all three closures and lives as long as any of the
    // slots keeps it.
    const auto handlers = std::make_shared<const PluginMoveCopyHandlers> (std::move (services));

    commandServer.onPluginMove = [handlers] (const ToviNet::PluginMovePayload& request)
    {
        return handlers->move (request);
    };
    commandServer.onPluginCopy = [handlers] (const ToviNet::PluginCopyPayload& request)
    {
        return handlers->copy (request);
    };
    commandServer.onFxChainCopy = [handlers] (const ToviNet::FxChainCopyPayload& request)
    {
        return handlers->copyChain (request);
    };
}

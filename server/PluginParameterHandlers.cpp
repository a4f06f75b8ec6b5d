/*
 * Handles client requests that read or change a plug-in loaded in a strip slot. Each handler first
 * checks the channel and slot; channels count from 1 (strips_ is indexed with channel - 1) and
 * slots from 0. Parameter and preset work runs on the caller's thread under the strip's pluginLock
 * inside try/catch. State reads and writes are posted to the message thread and waited for.
 * install builds one shared handler object and binds it to the command server's callbacks, so
 * those callbacks keep it alive.
 */
#include "server/PluginParameterHandlers.h"

#include "engine/EngineState.h"
#include "engine/ServerChannelStrip.h"
#include "net/ToviCommandServer.h"
#include "server/ClientRequestChecks.h"
#include "server/MessageThreadWait.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <mutex>

namespace
{

// Passed to getName, so a name longer than this many characters is shortened before it goes into
// the list entry.
constexpr int kParamNameMaxChars = 60;
constexpr const char* kNoPluginText = "No plugin in slot";
constexpr const char* kInvalidPresetText = "Invalid preset index";

// Clients address parameters by their place in the instance's list.
juce::AudioProcessorParameter* parameterAt (juce::AudioPluginInstance& instance, int32_t index)
{
    const auto& parameters = instance.getParameters();
    // Out-of-range or negative indices give null, and paramChange then does nothing. For example,
    // index 5 on an instance with 5 parameters is refused.
    return index >= 0 && index < parameters.size() ? parameters[index] : nullptr;
}

// Resumes a suspended instance however setStateInformation returns.
struct ProcessingSuspended
{
    // Suspension starts in the constructor, so it is in force before setStateInformation is
    // entered.
    explicit ProcessingSuspended (juce::AudioProcessor& processorToSuspend) : processor (processorToSuspend)
    {
        processor.suspendProcessing (true);
    }

    // Runs on normal return and during stack unwinding alike, so a throwing plug-in is never left
    // suspended.
    ~ProcessingSuspended() { processor.suspendProcessing (false); }

    ProcessingSuspended (const ProcessingSuspended&) = delete;
    ProcessingSuspended& operator= (const ProcessingSuspended&) = delete;

    juce::AudioProcessor& processor;
};

// A list reply for the request's slot: all zero but the echoed address, then
// filled by fill (instance, list) under the strip's lock when the slot holds an
// instance. A plug-in that throws while it describes itself has nothing to show.
template <typename List, typename Request, typename Fill>
std::unique_ptr<List> listFor (EngineState& engine, const Request& request, Fill&& fill)
{
    // Builds a fresh reply each time it is called, so the catch block can drop anything a throwing
    // fill had half written.
    const auto empty = [&request]
    {
        auto list = std::make_unique<List>();
        list->channel = request.channel;
        list->slot = request.slot;
        return list;
    };

    auto list = empty();

    // A bad address gets the same empty list, echoing the address, as an empty slot.
    if (! isValidSlotAddress (request.channel, request.slot))
        return list;

    auto& strip = *engine.strips_[request.channel - 1];

    try
    {
        // Held for the whole of fill, so the slot cannot be emptied or replaced while the instance
        // is described.
        const juce::ScopedLock lock (strip.pluginLock);

        if (auto& instance = strip.plugins[static_cast<size_t> (request.slot)])
            fill (*instance, *list);
    }
    catch (...)
    {
        // Replaces a partly filled list; for example, names copied for the first ten parameters
        // before an exception are discarded.
        list = empty();
    }

    return list;
}

} // namespace

void PluginParameterHandlers::paramChange (const ToviNet::PluginParamChangePayload& change, int clientId) const
{
    if (! isValidSlotAddress (change.channel, change.slot))
        return;

    auto& strip = *services_.engine.strips_[change.channel - 1];
    // The slot index is used for both plugins and paramDirty, which are addressed in step.
    const auto s = static_cast<size_t> (change.slot);
    bool applied = false;

    try
    {
        const juce::ScopedLock lock (strip.pluginLock);

        if (auto& instance = strip.plugins[s])
            if (auto* parameter = parameterAt (*instance, change.paramIndex))
            {
                // The value is passed as sent, in the normalised range that JUCE parameters use.
                parameter->setValue (change.value);
                // Relaxed ordering: the flag only has to be seen by a later state capture, not
                // ordered with other writes.
                strip.paramDirty[s].store (true, std::memory_order_relaxed);
                // Reached only when setValue returned, so a throwing plug-in neither sets the
                // dirty flag nor causes a relay.
                applied = true;
            }
    }
    catch (...)
    {
        applied = false;
    }

    // The relay runs after the lock is released, so sending to other clients never holds up the
    // strip's plug-in lock.
    if (applied)
        services_.commandServer.broadcastPluginParamChangeExcept (clientId, change);
}

std::unique_ptr<ToviNet::PluginParamListPayload>
    PluginParameterHandlers::paramList (const ToviNet::PluginParamRequestPayload& request) const
{
    return listFor<ToviNet::PluginParamListPayload> (services_.engine, request,
        [] (juce::AudioPluginInstance& instance, ToviNet::PluginParamListPayload& list)
        {
            list.pluginName = instance.getName();

            juce::PluginDescription description;
            instance.fillInPluginDescription (description);
            // Gives the client an identifier for the exact plug-in type in the slot, beyond its
            // display name.
            list.pluginIdentifier = description.createIdentifierString();

            const auto& parameters = instance.getParameters();
            // Capped at the payload's array size. For example, a plug-in with more parameters than
            // kNetParamListMax reports only the first kNetParamListMax, and numParams equals that
            // cap.
            const auto count = std::min (static_cast<size_t> (parameters.size()), ToviNet::kNetParamListMax);
            list.numParams = static_cast<uint32_t> (count);

            for (size_t i = 0; i < count; ++i)
            {
                const auto& parameter = *parameters[static_cast<int> (i)];
                auto& entry = list.params[i];
                // The index is the parameter's position in getParameters, which is what
                // paramChange expects back.
                entry.index = static_cast<uint32_t> (i);
                entry.name = parameter.getName (kParamNameMaxChars);
                entry.value = parameter.getValue();
                entry.defaultValue = parameter.getDefaultValue();
                // JUCE parameter values are normalised, so every entry reports the fixed range 0
                // to 1.
                entry.minValue = 0.0f;
                entry.maxValue = 1.0f;
                entry.label = parameter.getLabel();
            }
        });
}

juce::MemoryBlock PluginParameterHandlers::state (uint32_t channel, uint32_t slot) const
{
    if (! isValidSlotAddress (channel, slot))
        return {};

    struct Shared
    {
        std::mutex lock; // guards block
        juce::MemoryBlock block;
    };

    // Shared ownership lets a task that runs after the wait has timed out still write into live
    // memory; the handler then returns whatever the block held when it stopped waiting.
    auto shared = std::make_shared<Shared>();
    auto& strip = *services_.engine.strips_[channel - 1];

    runOnMessageThreadAndWait (services_.postToMessageThread,
                               [shared, &strip, s = static_cast<size_t> (slot)]
                               {
                                   // The plug-in writes into a local block, so the shared mutex is
                                   // not held while plug-in code runs.
                                   juce::MemoryBlock block;
                                   {
                                       const juce::ScopedLock lock (strip.pluginLock);

                                       if (auto& instance = strip.plugins[s])
                                           instance->getStateInformation (block);
                                   }

                                   const std::lock_guard guard (shared->lock);
                                   // Swapping under the mutex means the waiting thread sees either
                                   // the empty block or the complete state, never a partly copied
                                   // one.
                                   shared->block.swapWith (block);
                               },
                               services_.timeoutMs);

    const std::lock_guard guard (shared->lock);
    // Moving leaves the shared block empty, so a task that finishes late cannot hand over anything
    // further to this call.
    return std::move (shared->block);
}

void PluginParameterHandlers::setState (uint32_t channel, uint32_t slot, const void* data, uint32_t size) const
{
    // Null or empty data is dropped before anything is posted, so a zero-length state never
    // reaches the plug-in.
    if (! isValidSlotAddress (channel, slot) || data == nullptr || size == 0)
        return;

    auto& strip = *services_.engine.strips_[channel - 1];

    // The client's next command may read the state back: wait for it, so
    // that commands keep their order.
    runOnMessageThreadAndWait (services_.postToMessageThread,
                               [&strip, s = static_cast<size_t> (slot), block = juce::MemoryBlock (data, size)]
                               {
                                   const juce::ScopedLock lock (strip.pluginLock);
                                   auto& instance = strip.plugins[s];

                                   // Checked on the message thread because the slot may have been
                                   // emptied between posting the task and running it.
                                   if (instance == nullptr)
                                       return;

                                   // Marked before the call: a plug-in that throws halfway may
                                   // still have taken part of the state.
                                   strip.paramDirty[s].store (true, std::memory_order_relaxed);

                                   const ProcessingSuspended suspended (*instance);
                                   // The block's size is narrowed to int for the JUCE call.
                                   instance->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
                               },
                               services_.timeoutMs);
}

std::unique_ptr<ToviNet::PluginPresetListPayload>
    PluginParameterHandlers::presetList (const ToviNet::PluginPresetRequestPayload& request) const
{
    return listFor<ToviNet::PluginPresetListPayload> (services_.engine, request,
        [] (juce::AudioPluginInstance& instance, ToviNet::PluginPresetListPayload& list)
        {
            list.pluginName = instance.getName();
            // Negative program counts are clamped to 0 before the cast to size_t. For example, a
            // plug-in that returns -1 reports no presets instead of a huge count.
            const auto count = std::min (static_cast<size_t> (std::max (0, instance.getNumPrograms())),
                                         ToviNet::kNetPresetListMax);
            list.numPresets = static_cast<uint32_t> (count);

            for (size_t i = 0; i < count; ++i)
            {
                list.presets[i].index = static_cast<uint32_t> (i);
                list.presets[i].name = instance.getProgramName (static_cast<int> (i));
            }
        });
}

ToviNet::PluginLoadAckPayload PluginParameterHandlers::presetLoad (const ToviNet::PluginPresetLoadPayload& request) const
{
    if (! isValidSlotAddress (request.channel, request.slot))
        return ackRefusal (request.channel, request.slot, kInvalidSlotAddressText);

    auto& strip = *services_.engine.strips_[request.channel - 1];

    try
    {
        const juce::ScopedLock lock (strip.pluginLock);
        auto& instance = strip.plugins[static_cast<size_t> (request.slot)];

        if (instance == nullptr)
            return ackRefusal (request.channel, request.slot, kNoPluginText);

        // The index is checked against the program count read under the same lock that covers
        // setCurrentProgram.
        if (request.presetIndex < 0 || request.presetIndex >= instance->getNumPrograms())
            return ackRefusal (request.channel, request.slot, kInvalidPresetText);

        instance->setCurrentProgram (request.presetIndex);

        // The refusal builder with an empty text serves as the reply template; the success flag
        // and the plug-in name are then set on top of it.
        auto reply = ackRefusal (request.channel, request.slot, "");
        reply.success = 1;
        reply.pluginName = instance->getName();
        return reply;
    }
    catch (...)
    {
        // Any exception, including one from getName after the program changed, is answered as a
        // failed load.
        return ackRefusal (request.channel, request.slot, "Preset load threw in the plug-in");
    }
}

void PluginParameterHandlers::install (ToviNet::ToviCommandServer& commandServer, Services services)
{
    // One const instance is shared by all seven callbacks and lives as long as any of them is
    // installed.
    const auto handlers = std::make_shared<const PluginParameterHandlers> (std::move (services));

    // The older command carries the same record.
    commandServer.onParamChange = [handlers] (const ToviNet::ParamChangePayload& change, int clientId)
    {
        // Converts the older record field by field, in the order channel, slot, paramIndex, value.
        // The relay that follows therefore goes out in the newer format.
        handlers->paramChange ({ change.channel, change.slot, change.paramIndex, change.value }, clientId);
    };
    commandServer.onPluginParamChange = [handlers] (const ToviNet::PluginParamChangePayload& change, int clientId)
    {
        handlers->paramChange (change, clientId);
    };
    commandServer.onPluginParamRequest = [handlers] (const ToviNet::PluginParamRequestPayload& request)
    {
        return handlers->paramList (request);
    };
    commandServer.onPluginStateRequest = [handlers] (uint32_t channel, uint32_t slot)
    {
        return handlers->state (channel, slot);
    };
    commandServer.onPluginStateSet = [handlers] (uint32_t channel, uint32_t slot, const void* data, uint32_t size)
    {
        handlers->setState (channel, slot, data, size);
    };
    commandServer.onPluginPresetRequest = [handlers] (const ToviNet::PluginPresetRequestPayload& request)
    {
        return handlers->presetList (request);
    };
    commandServer.onPluginPresetLoad = [handlers] (const ToviNet::PluginPresetLoadPayload& request)
    {
        return handlers->presetLoad (request);
    };
}

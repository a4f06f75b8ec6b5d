/*
 * Applies strip setting commands straight to the engine state. Each handler checks the 1-based
 * channel, and the slot where one is given, then indexes the strip with channel - 1 and stores the
 * new values. install copies one handler object into each of the command server's five setter
 * slots.
 */
#include "server/ChannelSettingsHandlers.h"

#include "diagnostics/ServerLog.h"
#include "engine/EngineState.h"
#include "engine/ServerChannelStrip.h"
#include "engine/StripAggregates.h"
#include "net/ToviCommandServer.h"
#include "server/ClientRequestChecks.h"
#include "server/ClientText.h"

namespace
{

bool isValidSlot (uint32_t slot) noexcept
{
    // Slots arrive 0-based, unlike channels, so the check is a plain upper bound with no
    // subtraction.
    return slot < static_cast<uint32_t> (kSlotsPerChannel);
}

juce::String routeChange (const char* label, int oldValue, int newValue)
{
    // E.g. label "inL" with 2 and 5 gives " inL 2->5".
    return juce::String (" ") + label + " " + juce::String (oldValue) + "->" + juce::String (newValue);
}

} // namespace

void ChannelSettingsHandlers::channelUpdate (const ToviNet::ChannelUpdatePayload& update) const
{
    if (! isValidChannel (update.channel))
        return;

    auto& strip = *engine_.strips_[update.channel - 1];

    // Each field is a separate store, so a block may see some of an update's new values next to
    // older ones.
    strip.inputGainDb.store (update.inputGainDb);
    strip.outputGainDb.store (update.outputGainDb);
    strip.pan.store (update.pan);
    strip.mute.store (update.mute != 0);
    strip.soloed.store (update.solo != 0);
    strip.fxBypass.store (update.fxBypass != 0);

    // An empty converted name leaves the current one in place, so this command cannot clear a
    // name.
    if (const auto name = clientTextFromField (update.name.raw()); name.isNotEmpty())
    {
        const juce::ScopedLock lock (strip.nameLock);
        strip.name = name;
    }

    // Recounted from all strips rather than adjusted by one, so an update that leaves solo
    // unchanged leaves the count unchanged as well.
    engine_.soloCount_.store (countSoloedStrips (engine_.strips_, kMaxChannels));
}

void ChannelSettingsHandlers::routingUpdate (const ToviNet::RoutingUpdatePayload& update) const
{
    if (! isValidChannel (update.channel))
        return;

    const juce::String channel (update.channel);

    // All four codes are checked before anything is logged or stored, so a rejected update changes
    // no part of the routing.
    if (! (isRouteValueAccepted (update.inL) && isRouteValueAccepted (update.inR)
           && isRouteValueAccepted (update.outL) && isRouteValueAccepted (update.outR)))
    {
        toviServerLog ("[ROUTE-NET][REJECT] ch=" + channel + " invalid payload inL=" + juce::String (update.inL)
                       + " inR=" + juce::String (update.inR) + " outL=" + juce::String (update.outL)
                       + " outR=" + juce::String (update.outR));
        return;
    }

    auto& routing = engine_.routing_[update.channel - 1];

    // The old values are read before set, so the line shows each code's change, e.g. " ch=3 inL
    // 0->2 inR 1->3 ...".
    toviServerLog ("[ROUTE-NET] ch=" + channel
                   + routeChange ("inL", routing.inL.load(), update.inL)
                   + routeChange ("inR", routing.inR.load(), update.inR)
                   + routeChange ("outL", routing.outL.load(), update.outL)
                   + routeChange ("outR", routing.outR.load(), update.outR));

    routing.set (update.inL, update.inR, update.outL, update.outR);
}

void ChannelSettingsHandlers::channelBypass (uint32_t channel, bool bypass) const
{
    if (isValidChannel (channel))
        engine_.strips_[channel - 1]->fxBypass.store (bypass);
}

void ChannelSettingsHandlers::pluginSlotState (const ToviNet::PluginSlotStatePayload& update) const
{
    if (isValidChannel (update.channel) && isValidSlot (update.slot))
        engine_.strips_[update.channel - 1]->slotState[update.slot].store (update.state);
}

void ChannelSettingsHandlers::pluginSidechain (const ToviNet::PluginSidechainPayload& update) const
{
    if (isValidChannel (update.channel) && isValidSlot (update.slot))
        engine_.strips_[update.channel - 1]->sidechainSource[update.slot].store (update.sidechainSource);
}

void ChannelSettingsHandlers::install (ToviNet::ToviCommandServer& commandServer, EngineState& engineState)
{
    // Copied by value into each slot; every copy holds only the engine reference, which is why the
    // engine state must outlive the slots.
    const ChannelSettingsHandlers handlers (engineState);

    commandServer.onChannelUpdate = [handlers] (const ToviNet::ChannelUpdatePayload& update)
    {
        handlers.channelUpdate (update);
    };
    commandServer.onRoutingUpdate = [handlers] (const ToviNet::RoutingUpdatePayload& update)
    {
        handlers.routingUpdate (update);
    };
    // The command's third argument is ignored.
    commandServer.onChannelBypass = [handlers] (uint32_t channel, bool bypass, int)
    {
        handlers.channelBypass (channel, bypass);
    };
    commandServer.onPluginSlotState = [handlers] (const ToviNet::PluginSlotStatePayload& update)
    {
        handlers.pluginSlotState (update);
    };
    commandServer.onPluginSidechain = [handlers] (const ToviNet::PluginSidechainPayload& update)
    {
        handlers.pluginSidechain (update);
    };
}

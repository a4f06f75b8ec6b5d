#pragma once

#include "engine/ServerRouting.h"
#include "net/ToviProtocol.h"

#include <cstdint>

// The address checks and the reply that every plug-in and channel request
// shares. Pure functions: any thread.

inline bool isValidChannel (uint32_t channel) noexcept
{
    return channel >= 1 && channel <= static_cast<uint32_t> (kMaxChannels);
}

// Channel 1 to 64 and slot 0 to 7, both as the unsigned wire values.
inline bool isValidSlotAddress (uint32_t channel, uint32_t slot) noexcept
{
    return isValidChannel (channel) && slot < static_cast<uint32_t> (kSlotsPerChannel);
}

// A PluginLoadAck that echoes channel and slot and says only that it failed, and why.
inline ToviNet::PluginLoadAckPayload ackRefusal (uint32_t channel, uint32_t slot, const char* text)
{
    ToviNet::PluginLoadAckPayload reply;
    reply.channel = channel;
    reply.slot = slot;
    reply.errorMessage = text;
    return reply;
}

inline constexpr const char* kInvalidSlotAddressText = "Invalid channel/slot";
inline constexpr const char* kInvalidChannelsText = "Invalid channels";

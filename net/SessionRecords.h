/*
 * Fixed-size records laid out byte for byte as on the wire, each pairing its members with a
 * kWireSize, a static fields list and a defaulted equality. The fields template takes the record
 * type as Self, so one member list serves a const record and a mutable one alike, and the visitor
 * Io is called once per member in declaration order. The static_asserts after each record pin
 * sizeof to kWireSize and every member to its offset, so the compiler rejects any padding or
 * reordering that would move a byte. Records nest: MixerStatePayload holds 64 MixerChannelState,
 * and each of those holds 8 MixerSlotState.
 */
#pragma once

// Records of the handshake, the session information, the mixer state and
// worker load, and the commands that change a channel's gains, routing,
// bypass and parameters or start monitoring it. Every record starts
// zero-filled; channels are 1 to 64 and slots 0 to 7 on the wire.

#include "net/WireCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace ToviNet
{

// Size of MixerStatePayload::channels; channel n sits at index n - 1, so the array covers exactly
// channels 1 to 64.
inline constexpr std::size_t kNetChannelCount = 64;
// Size of MixerChannelState::slots, one entry per slot 0 to 7, indexed by the slot number itself.
inline constexpr std::size_t kNetSlotsPerChannel = 8;
// Size of WorkerLoadPayload::load, which is why coreCount can be at most 32.
inline constexpr std::size_t kNetWorkerLoadMaxCores = 32;

// Hello (client to server). Clients send 80 to 112 bytes; what they leave
// out reads as zero.
struct HelloPayload
{
    // 64 bytes at offset 0; together with the 16 reserved bytes after it, this is all an 80-byte
    // Hello carries.
    WireText<64> clientName;
    std::array<std::uint32_t, 4> reserved {};
    // Offset 80, the first byte past kMinWireSize, so a minimal Hello leaves this and every later
    // field at zero.
    std::uint32_t schemaVersion = 0;
    // 0x10000 or more refuses the Hello.
    std::uint32_t capabilities = 0;
    std::uint32_t wireHeaderSize = 0;
    // Pads the record out to 112: 64 + 16 + 3 × 4 + 20.
    std::array<std::uint8_t, 20> reserved2 {};

    static constexpr std::size_t kWireSize = 112;
    static constexpr std::size_t kMinWireSize = 80;

    // The calls follow the asserted offsets. A member added to the struct but not listed here is
    // skipped by any visitor, and one listed out of order is visited out of wire order. The same
    // holds for every fields list in this file.
    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.clientName);
        io (self.reserved);
        io (self.schemaVersion);
        io (self.capabilities);
        io (self.wireHeaderSize);
        io (self.reserved2);
    }

    // Defaulted, so it compares every member, reserved bytes included: two Hellos that differ only
    // in reserved2 are unequal. The same holds for each record below.
    bool operator== (const HelloPayload&) const = default;
};

static_assert (sizeof (HelloPayload) == HelloPayload::kWireSize);
static_assert (offsetof (HelloPayload, clientName) == 0);
static_assert (offsetof (HelloPayload, reserved) == 64);
static_assert (offsetof (HelloPayload, schemaVersion) == 80);
static_assert (offsetof (HelloPayload, capabilities) == 84);
static_assert (offsetof (HelloPayload, wireHeaderSize) == 88);
static_assert (offsetof (HelloPayload, reserved2) == 92);

// SessionInfo (server to client).
struct SessionInfoPayload
{
    // A leading reserved word, so the numeric fields start at offset 4.
    std::uint32_t reserved = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t blockSize = 0;
    float cpuLoad = 0.0f;
    float bufferMs = 0.0f;
    // 64 bytes at offset 20; the five four-byte fields before it put schemaVersion at 20 + 64 =
    // 84.
    WireText<64> serverName;
    std::uint32_t schemaVersion = 0;
    std::uint32_t capabilities = 0;
    std::uint32_t wireHeaderSize = 0;
    // Brings the total to 116: 20 + 64 + 12 + 20.
    std::array<std::uint8_t, 20> reserved2 {};

    static constexpr std::size_t kWireSize = 116;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.reserved);
        io (self.sampleRate);
        io (self.blockSize);
        io (self.cpuLoad);
        io (self.bufferMs);
        io (self.serverName);
        io (self.schemaVersion);
        io (self.capabilities);
        io (self.wireHeaderSize);
        io (self.reserved2);
    }

    bool operator== (const SessionInfoPayload&) const = default;
};

static_assert (sizeof (SessionInfoPayload) == SessionInfoPayload::kWireSize);
static_assert (offsetof (SessionInfoPayload, reserved) == 0);
static_assert (offsetof (SessionInfoPayload, sampleRate) == 4);
static_assert (offsetof (SessionInfoPayload, blockSize) == 8);
static_assert (offsetof (SessionInfoPayload, cpuLoad) == 12);
static_assert (offsetof (SessionInfoPayload, bufferMs) == 16);
static_assert (offsetof (SessionInfoPayload, serverName) == 20);
static_assert (offsetof (SessionInfoPayload, schemaVersion) == 84);
static_assert (offsetof (SessionInfoPayload, capabilities) == 88);
static_assert (offsetof (SessionInfoPayload, wireHeaderSize) == 92);
static_assert (offsetof (SessionInfoPayload, reserved2) == 96);

// One slot of a channel in the mixer state.
struct MixerSlotState
{
    // The slot's state byte; non-zero: the slot is skipped.
    std::uint8_t bypass = 0;
    // 1 to 64: channel whose input feeds the sidechain; 0: none.
    std::uint8_t sidechainSource = 0;
    // Two pad bytes keep pluginName at offset 4, giving 1 + 1 + 2 + 64 = 68.
    std::array<std::uint8_t, 2> reserved {};
    WireText<64> pluginName;

    static constexpr std::size_t kWireSize = 68;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.bypass);
        io (self.sidechainSource);
        io (self.reserved);
        io (self.pluginName);
    }

    bool operator== (const MixerSlotState&) const = default;
};

static_assert (sizeof (MixerSlotState) == MixerSlotState::kWireSize);
static_assert (offsetof (MixerSlotState, bypass) == 0);
static_assert (offsetof (MixerSlotState, sidechainSource) == 1);
static_assert (offsetof (MixerSlotState, reserved) == 2);
static_assert (offsetof (MixerSlotState, pluginName) == 4);

// One channel in the mixer state.
struct MixerChannelState
{
    std::uint32_t channel = 0;
    // 32 bytes, half the width of the plugin names in the slots.
    WireText<32> name;
    float inputGainDb = 0.0f;
    float outputGainDb = 0.0f;
    float pan = 0.0f;
    // Four flag bytes in a row fill offsets 48 to 51, so the signed fields from 52 on stay
    // four-byte aligned.
    std::uint8_t mute = 0;
    std::uint8_t solo = 0;
    std::uint8_t fxBypass = 0;
    std::uint8_t active = 0;
    // Signed, like the matching fields of RoutingUpdatePayload.
    std::int32_t inL = 0;
    std::int32_t inR = 0;
    std::int32_t outL = 0;
    std::int32_t outR = 0;
    std::uint32_t latencySamples = 0;
    // Eight slots of 68 bytes starting at offset 72: 72 + 8 × 68 = 616.
    std::array<MixerSlotState, kNetSlotsPerChannel> slots {};

    static constexpr std::size_t kWireSize = 616;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.name);
        io (self.inputGainDb);
        io (self.outputGainDb);
        io (self.pan);
        io (self.mute);
        io (self.solo);
        io (self.fxBypass);
        io (self.active);
        io (self.inL);
        io (self.inR);
        io (self.outL);
        io (self.outR);
        io (self.latencySamples);
        io (self.slots);
    }

    bool operator== (const MixerChannelState&) const = default;
};

static_assert (sizeof (MixerChannelState) == MixerChannelState::kWireSize);
static_assert (offsetof (MixerChannelState, channel) == 0);
static_assert (offsetof (MixerChannelState, name) == 4);
static_assert (offsetof (MixerChannelState, inputGainDb) == 36);
static_assert (offsetof (MixerChannelState, outputGainDb) == 40);
static_assert (offsetof (MixerChannelState, pan) == 44);
static_assert (offsetof (MixerChannelState, mute) == 48);
static_assert (offsetof (MixerChannelState, solo) == 49);
static_assert (offsetof (MixerChannelState, fxBypass) == 50);
static_assert (offsetof (MixerChannelState, active) == 51);
static_assert (offsetof (MixerChannelState, inL) == 52);
static_assert (offsetof (MixerChannelState, inR) == 56);
static_assert (offsetof (MixerChannelState, outL) == 60);
static_assert (offsetof (MixerChannelState, outR) == 64);
static_assert (offsetof (MixerChannelState, latencySamples) == 68);
static_assert (offsetof (MixerChannelState, slots) == 72);

// MixerState (server to client), every 500 ms. Channel 1 is channels[0].
struct MixerStatePayload
{
    // The channels array below always holds 64 entries, whatever this count says, so the record is
    // always 39,460 bytes.
    std::uint32_t numChannels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t blockSize = 0;
    float cpuLoad = 0.0f;
    float memoryMB = 0.0f;
    std::uint32_t reserved = 0;
    float processTimeUs = 0.0f;
    std::uint32_t activeChannels = 0;
    // Flag bytes; reserved2 pads after them so that channels starts on a four-byte boundary at
    // offset 36.
    std::uint8_t anySolo = 0;
    std::uint8_t cpuOverload = 0;
    std::array<std::uint8_t, 2> reserved2 {};
    // 36 + 64 × 616 = 39,460, the kWireSize below.
    std::array<MixerChannelState, kNetChannelCount> channels {};

    static constexpr std::size_t kWireSize = 39'460;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.numChannels);
        io (self.sampleRate);
        io (self.blockSize);
        io (self.cpuLoad);
        io (self.memoryMB);
        io (self.reserved);
        io (self.processTimeUs);
        io (self.activeChannels);
        io (self.anySolo);
        io (self.cpuOverload);
        io (self.reserved2);
        io (self.channels);
    }

    bool operator== (const MixerStatePayload&) const = default;
};

static_assert (sizeof (MixerStatePayload) == MixerStatePayload::kWireSize);
static_assert (offsetof (MixerStatePayload, numChannels) == 0);
static_assert (offsetof (MixerStatePayload, sampleRate) == 4);
static_assert (offsetof (MixerStatePayload, blockSize) == 8);
static_assert (offsetof (MixerStatePayload, cpuLoad) == 12);
static_assert (offsetof (MixerStatePayload, memoryMB) == 16);
static_assert (offsetof (MixerStatePayload, reserved) == 20);
static_assert (offsetof (MixerStatePayload, processTimeUs) == 24);
static_assert (offsetof (MixerStatePayload, activeChannels) == 28);
static_assert (offsetof (MixerStatePayload, anySolo) == 32);
static_assert (offsetof (MixerStatePayload, cpuOverload) == 33);
static_assert (offsetof (MixerStatePayload, reserved2) == 34);
static_assert (offsetof (MixerStatePayload, channels) == 36);

// ChannelUpdate (client to server).
struct ChannelUpdatePayload
{
    std::uint32_t channel = 0;
    // -100 dB or less silences the input.
    float inputGainDb = 0.0f;
    float outputGainDb = 0.0f;
    float pan = 0.0f;
    std::uint8_t mute = 0;
    std::uint8_t solo = 0;
    std::uint8_t fxBypass = 0;
    // A pad byte after the three flags keeps name at offset 20; 20 + 32 = 52.
    std::uint8_t reserved = 0;
    // Empty keeps the current name.
    WireText<32> name;

    static constexpr std::size_t kWireSize = 52;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.inputGainDb);
        io (self.outputGainDb);
        io (self.pan);
        io (self.mute);
        io (self.solo);
        io (self.fxBypass);
        io (self.reserved);
        io (self.name);
    }

    bool operator== (const ChannelUpdatePayload&) const = default;
};

static_assert (sizeof (ChannelUpdatePayload) == ChannelUpdatePayload::kWireSize);
static_assert (offsetof (ChannelUpdatePayload, channel) == 0);
static_assert (offsetof (ChannelUpdatePayload, inputGainDb) == 4);
static_assert (offsetof (ChannelUpdatePayload, outputGainDb) == 8);
static_assert (offsetof (ChannelUpdatePayload, pan) == 12);
static_assert (offsetof (ChannelUpdatePayload, mute) == 16);
static_assert (offsetof (ChannelUpdatePayload, solo) == 17);
static_assert (offsetof (ChannelUpdatePayload, fxBypass) == 18);
static_assert (offsetof (ChannelUpdatePayload, reserved) == 19);
static_assert (offsetof (ChannelUpdatePayload, name) == 20);

// ChannelBypass (client to server): any non-zero `bypass` bypasses the
// whole chain.
struct ChannelBypassPayload
{
    std::uint32_t channel = 0;
    // A full u32 for a flag, so the record is two aligned words.
    std::uint32_t bypass = 0;

    static constexpr std::size_t kWireSize = 8;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.bypass);
    }

    bool operator== (const ChannelBypassPayload&) const = default;
};

static_assert (sizeof (ChannelBypassPayload) == ChannelBypassPayload::kWireSize);
static_assert (offsetof (ChannelBypassPayload, channel) == 0);
static_assert (offsetof (ChannelBypassPayload, bypass) == 4);

// RoutingUpdate (client to server): routing codes of the strip's inputs and
// outputs; the server core decides which it accepts.
struct RoutingUpdatePayload
{
    std::uint32_t channel = 0;
    // The four routing fields share the names and signed type of MixerChannelState's, four bytes
    // each from offset 4.
    std::int32_t inL = 0;
    std::int32_t inR = 0;
    std::int32_t outL = 0;
    std::int32_t outR = 0;

    static constexpr std::size_t kWireSize = 20;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.inL);
        io (self.inR);
        io (self.outL);
        io (self.outR);
    }

    bool operator== (const RoutingUpdatePayload&) const = default;
};

static_assert (sizeof (RoutingUpdatePayload) == RoutingUpdatePayload::kWireSize);
static_assert (offsetof (RoutingUpdatePayload, channel) == 0);
static_assert (offsetof (RoutingUpdatePayload, inL) == 4);
static_assert (offsetof (RoutingUpdatePayload, inR) == 8);
static_assert (offsetof (RoutingUpdatePayload, outL) == 12);
static_assert (offsetof (RoutingUpdatePayload, outR) == 16);

// ParamChange (client to server).
struct ParamChangePayload
{
    std::uint32_t channel = 0;
    // Zero-based (0 to 7), unlike channel, which starts at 1.
    std::uint32_t slot = 0;
    // Signed, unlike channel and slot.
    std::int32_t paramIndex = 0;
    // Normalised, 0 to 1.
    float value = 0.0f;

    static constexpr std::size_t kWireSize = 16;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
        io (self.paramIndex);
        io (self.value);
    }

    bool operator== (const ParamChangePayload&) const = default;
};

static_assert (sizeof (ParamChangePayload) == ParamChangePayload::kWireSize);
static_assert (offsetof (ParamChangePayload, channel) == 0);
static_assert (offsetof (ParamChangePayload, slot) == 4);
static_assert (offsetof (ParamChangePayload, paramIndex) == 8);
static_assert (offsetof (ParamChangePayload, value) == 12);

// PluginParamChange (client to server) and PluginParamChanged (server to
// client, a change made by another client); laid out like ParamChange.
struct PluginParamChangePayload
{
    // A type of its own with the same four members and offsets as ParamChangePayload; the asserts
    // below pin both records to identical offsets field by field.
    std::uint32_t channel = 0;
    std::uint32_t slot = 0;
    std::int32_t paramIndex = 0;
    float value = 0.0f;

    static constexpr std::size_t kWireSize = 16;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
        io (self.paramIndex);
        io (self.value);
    }

    bool operator== (const PluginParamChangePayload&) const = default;
};

static_assert (sizeof (PluginParamChangePayload) == PluginParamChangePayload::kWireSize);
static_assert (offsetof (PluginParamChangePayload, channel) == 0);
static_assert (offsetof (PluginParamChangePayload, slot) == 4);
static_assert (offsetof (PluginParamChangePayload, paramIndex) == 8);
static_assert (offsetof (PluginParamChangePayload, value) == 12);

// AudioStreamStart and AudioStreamStop (client to server): only the first
// four bytes are read, whatever the client sends after them.
struct AudioStreamRequestPayload
{
    std::uint32_t channel = 0;

    static constexpr std::size_t kWireSize = 4;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
    }

    bool operator== (const AudioStreamRequestPayload&) const = default;
};

static_assert (sizeof (AudioStreamRequestPayload) == AudioStreamRequestPayload::kWireSize);
static_assert (offsetof (AudioStreamRequestPayload, channel) == 0);

// Reserved0600 (client to server): the first u32 of the payload.
struct Reserved0600Payload
{
    std::uint32_t value = 0;

    static constexpr std::size_t kWireSize = 4;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.value);
    }

    bool operator== (const Reserved0600Payload&) const = default;
};

static_assert (sizeof (Reserved0600Payload) == Reserved0600Payload::kWireSize);
static_assert (offsetof (Reserved0600Payload, value) == 0);

// WorkerLoad (server to client), once a second.
struct WorkerLoadPayload
{
    // Number of load values that follow, at most 32.
    std::uint8_t coreCount = 0;
    // How many of them are performance cores; 0 when unknown.
    std::uint8_t perfCoreCount = 0;
    // Per-core load in percent, performance cores first; 0 beyond coreCount.
    std::array<std::uint8_t, kNetWorkerLoadMaxCores> load {};
    // Two pad bytes after the 32 load bytes: 2 + 32 + 2 = 36.
    std::array<std::uint8_t, 2> reserved {};

    static constexpr std::size_t kWireSize = 36;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        // With coreCount 12 and perfCoreCount 8, load[0..7] are performance cores, load[8..11] are
        // the rest, and load[12..31] are 0.
        io (self.coreCount);
        io (self.perfCoreCount);
        io (self.load);
        io (self.reserved);
    }

    bool operator== (const WorkerLoadPayload&) const = default;
};

static_assert (sizeof (WorkerLoadPayload) == WorkerLoadPayload::kWireSize);
static_assert (offsetof (WorkerLoadPayload, coreCount) == 0);
static_assert (offsetof (WorkerLoadPayload, perfCoreCount) == 1);
static_assert (offsetof (WorkerLoadPayload, load) == 2);
static_assert (offsetof (WorkerLoadPayload, reserved) == 34);

} // namespace ToviNet

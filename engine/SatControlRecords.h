#pragma once

// The datagrams of the engine's UDP control socket. Each starts with a
// one-byte packet type, an ASCII digit; multi-byte fields are little-endian
// and packed without alignment, so the records below describe the bytes
// through their field lists (see net/WireCodec.h), not through their memory
// layout.

#include "net/WireCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>

enum class SatControlPacketType : std::uint8_t
{
    pluginListRequest = '0',
    pluginListReply = '1',
    paramSet = '2',
    statsRequest = '3',
    statsReply = '4',
    configSet = '5',
    stripSet = '7'
};

// '2': sets a parameter of a hosted plug-in; the fields start at byte 1.
struct SatParamSet
{
    SatControlPacketType type = SatControlPacketType::paramSet;
    std::uint32_t channel = 0; // 1 to 64
    std::uint32_t slot = 0;    // 0 to 7
    std::int32_t paramIndex = 0;
    float value = 0.0f;        // normalised, passed on unchanged

    static constexpr std::size_t kWireSize = 17;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.type);
        io (self.channel);
        io (self.slot);
        io (self.paramIndex);
        io (self.value);
    }
};

// '5': the engine's sample rate and block size.
struct SatConfigSet
{
    SatControlPacketType type = SatControlPacketType::configSet;
    std::array<std::uint8_t, 3> reserved {};
    std::uint32_t sampleRate = 0;
    std::int32_t blockSize = 0;

    static constexpr std::size_t kWireSize = 12;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.type);
        io (self.reserved);
        io (self.sampleRate);
        io (self.blockSize);
    }
};

// '7': one strip's gains, pan, mute, solo and effect bypass.
struct SatStripSet
{
    SatControlPacketType type = SatControlPacketType::stripSet;
    std::array<std::uint8_t, 3> reserved {};
    std::uint32_t channel = 0; // 1 to 64
    float inputGainDb = 0.0f;
    float outputGainDb = 0.0f;
    float pan = 0.0f;
    std::uint8_t mute = 0;     // non-zero: set
    std::uint8_t soloed = 0;
    std::uint8_t fxBypass = 0;
    std::uint8_t reserved2 = 0;

    static constexpr std::size_t kWireSize = 24;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.type);
        io (self.reserved);
        io (self.channel);
        io (self.inputGainDb);
        io (self.outputGainDb);
        io (self.pan);
        io (self.mute);
        io (self.soloed);
        io (self.fxBypass);
        io (self.reserved2);
    }
};

// '1': the head of the plug-in list reply; count entries follow it.
struct SatPluginListReplyHead
{
    SatControlPacketType type = SatControlPacketType::pluginListReply;
    std::uint32_t count = 0;
    std::uint8_t logicalCpus = 0;
    std::uint8_t reserved = 0;
    std::uint16_t ramGiB = 0;
    ToviNet::WireText<48> osName;

    static constexpr std::size_t kWireSize = 57;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.type);
        io (self.count);
        io (self.logicalCpus);
        io (self.reserved);
        io (self.ramGiB);
        io (self.osName);
    }
};

// One plug-in of the list reply.
struct SatPluginEntry
{
    ToviNet::WireText<128> name;
    ToviNet::WireText<32> version;
    ToviNet::WireText<64> uniqueId; // signed decimal

    static constexpr std::size_t kWireSize = 224;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.name);
        io (self.version);
        io (self.uniqueId);
    }
};

// '4': load statistics.
struct SatStatsReply
{
    SatControlPacketType type = SatControlPacketType::statsReply;
    std::uint8_t coreCount = 0;
    std::uint8_t perfCoreCount = 0;
    std::uint8_t reserved = 0;
    float dspLoad = 0.0f;
    float residentMiB = 0.0f;
    float callbackMicros = 0.0f;
    std::array<std::uint8_t, 32> load {}; // 0 to 100 per processor, performance cores first

    static constexpr std::size_t kWireSize = 48;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.type);
        io (self.coreCount);
        io (self.perfCoreCount);
        io (self.reserved);
        io (self.dspLoad);
        io (self.residentMiB);
        io (self.callbackMicros);
        io (self.load);
    }
};

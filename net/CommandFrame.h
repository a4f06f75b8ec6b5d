#pragma once

#include "net/WireCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ToviNet
{

// Opens every command frame, audio packet and meter packet
// (bytes 49 56 4F 54 on the wire).
inline constexpr std::uint32_t kNetMagic = 0x544F5649;
inline constexpr std::uint32_t kNetWireVersion = 2;
inline constexpr std::size_t kNetCommandHeaderBytes = 20;
// The largest payloadSize a peer may announce; more ends the connection.
inline constexpr std::uint32_t kNetMaxPayloadBytes = 4'194'304;

enum class CommandType : std::uint16_t
{
    Hello                   = 0x0001,
    HelloAck                = 0x0002,
    Goodbye                 = 0x0003,
    Heartbeat               = 0x0004,
    HeartbeatAck            = 0x0005,
    SessionInfoQuery        = 0x0102,
    ParamChange             = 0x0200,
    ChannelBypass           = 0x0204,
    SessionInfoRequest      = 0x0400,
    SessionInfo             = 0x0401,
    WorkerLoad              = 0x0404,
    MixerState              = 0x0500,
    ChannelUpdate           = 0x0501,
    RoutingUpdate           = 0x0503,
    Reserved0600            = 0x0600,
    PluginList              = 0x0700,
    PluginParamList         = 0x0702,
    PluginPresetList        = 0x0704,
    PluginLoadAck           = 0x0706,
    PluginListRequest       = 0x0710,
    PluginLoad              = 0x0711,
    PluginUnload            = 0x0712,
    PluginParamRequest      = 0x0713,
    PluginParamChange       = 0x0714,
    PluginPresetRequest     = 0x0715,
    PluginPresetLoad        = 0x0716,
    PluginMove              = 0x0717,
    PluginCopy              = 0x0718,
    FxChainCopy             = 0x0719,
    ChannelSwap             = 0x071A,
    ChannelMove             = 0x071B,
    PluginSlotState         = 0x071C,
    PluginState             = 0x071D,
    PluginSidechain         = 0x071E,
    PluginStateSet          = 0x071F,
    RemoteScanRequest       = 0x0720,
    RemoteScanProgress      = 0x0721,
    RemoteScanResult        = 0x0722,
    RemoteScanFailure       = 0x0723,
    ServerControl           = 0x0730,
    ServerControlState      = 0x0731,
    ServerAudioInfo         = 0x0732,
    ServerAudioInfoRequest  = 0x0733,
    ServerAudioDeviceChange = 0x0734,
    ServerDialog            = 0x0740,
    ServerDialogResponse    = 0x0741,
    Vst3ListRequest         = 0x0750,
    Vst3List                = 0x0751,
    Vst3FileRequest         = 0x0752,
    Vst3FileChunk           = 0x0753,
    Vst3FileError           = 0x0754,
    PluginParamChanged      = 0x0760,
    AudioStreamStart        = 0x0900,
    AudioStreamStop         = 0x0901,
    Meters                  = 0x0A00,
    AudioData               = 0x0A01
};

enum class CommandDirection
{
    clientToServer,
    serverToClient
};

// Whether a client command is dropped on a connection that has not yet
// completed Hello.
enum class HelloGate
{
    open,
    requiresHello
};

struct CommandInfo
{
    CommandType type;
    std::string_view name;
    CommandDirection direction;
    // Client to server: the shortest payload that is acted on (shorter ones
    // are ignored). Server to client: the shortest payload ever sent, which
    // for fixed-size records is their whole size.
    std::uint32_t minPayloadBytes;
    HelloGate gate;
};

// Every code of the protocol, in ascending order.
std::span<const CommandInfo> commandTable() noexcept;

// The code's entry, or nullptr for a code the protocol does not have.
const CommandInfo* findCommand (CommandType type) noexcept;

// True for the codes a client may send; everything else that arrives at the
// server is ignored.
bool isClientCommand (CommandType type) noexcept;

// The 20-byte header of every TCP frame; `payloadSize` bytes of payload
// follow it. `version`, `reserved` and `reserved2` are never examined on
// receipt.
struct CommandHeader
{
    std::uint32_t magic = kNetMagic;
    std::uint32_t version = kNetWireVersion;
    CommandType type {};
    std::uint16_t reserved = 0;
    std::uint32_t payloadSize = 0;
    std::uint32_t reserved2 = 0;

    static constexpr std::size_t kWireSize = kNetCommandHeaderBytes;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.magic);
        io (self.version);
        io (self.type);
        io (self.reserved);
        io (self.payloadSize);
        io (self.reserved2);
    }

    bool operator== (const CommandHeader&) const = default;
};

static_assert (sizeof (CommandHeader) == CommandHeader::kWireSize);
static_assert (offsetof (CommandHeader, magic) == 0);
static_assert (offsetof (CommandHeader, version) == 4);
static_assert (offsetof (CommandHeader, type) == 8);
static_assert (offsetof (CommandHeader, reserved) == 10);
static_assert (offsetof (CommandHeader, payloadSize) == 12);
static_assert (offsetof (CommandHeader, reserved2) == 16);

// What a receiver does with a header it has read.
enum class HeaderCheck
{
    valid,            // read payloadSize bytes and dispatch
    wrongMagic,       // drop these 20 bytes and read the next 20 as a header
    payloadTooLarge   // end the connection
};

HeaderCheck checkHeader (const CommandHeader& header) noexcept;

// The header the server sends: magic, version 2, reserved fields 0.
std::array<std::uint8_t, kNetCommandHeaderBytes> encodeHeader (CommandType type, std::uint32_t payloadSize) noexcept;

// False when fewer than 20 bytes are given. A wrong magic still decodes:
// checkHeader tells what to do with it.
bool decodeHeader (const void* data, std::size_t size, CommandHeader& header);

// One whole frame, header then payload, ready for a single socket write.
// Nothing for a payload larger than kNetMaxPayloadBytes: the receiver would
// have to end the connection on it, so no such frame is ever built.
std::optional<std::vector<std::uint8_t>> encodeFrame (CommandType type, const void* payload, std::size_t payloadSize);

template <WireRecord Record>
std::vector<std::uint8_t> encodeFrame (CommandType type, const Record& record)
{
    static_assert (Record::kWireSize <= kNetMaxPayloadBytes);
    std::vector<std::uint8_t> frame (kNetCommandHeaderBytes + Record::kWireSize);
    const auto header = encodeHeader (type, static_cast<std::uint32_t> (Record::kWireSize));
    std::copy (header.begin(), header.end(), frame.begin());
    encodeRecordInto (record, frame.data() + kNetCommandHeaderBytes);
    return frame;
}

} // namespace ToviNet

/*
 * Describes every protocol command code in one ascending table and builds and checks the 20-byte
 * frame headers that carry them. The table records each code's name, its direction, the smallest
 * payload it takes and whether it needs a completed Hello. findCommand bisects the table, and
 * isClientCommand relies on it. A receiver calls decodeHeader, then checkHeader on the result; a
 * sender calls encodeFrame, which calls encodeHeader. The only shared state is the table, which is
 * read-only.
 */
#include "net/CommandFrame.h"

#include "net/ControlRecords.h"
#include "net/PluginRecords.h"
#include "net/SessionRecords.h"
#include "net/Vst3FileRecords.h"

#include <algorithm>
#include <cstring>

namespace ToviNet
{

namespace
{

// Smallest payload accepted for a record as minWireSize reports it, narrowed to the width of
// CommandInfo::minPayloadBytes.
template <WireRecord Record>
constexpr std::uint32_t minPayload() noexcept
{
    return static_cast<std::uint32_t> (minWireSize<Record>());
}

// A fixed-size record's whole declared size, used for server-to-client rows whose records are
// always sent whole.
template <WireRecord Record>
constexpr std::uint32_t fullPayload() noexcept
{
    return static_cast<std::uint32_t> (Record::kWireSize);
}

// Sizes of payloads whose records are defined with the audio packet and the
// meters.
constexpr std::uint32_t kMeterHeadBytes = 24;
// The Meters row adds one entry to the head, so 24 + 42 = 66 bytes is its smallest payload.
constexpr std::uint32_t kMeterEntryBytes = 42;
// Evaluates to 40 + 8192 = 8232 bytes, the AudioData row's minimum.
constexpr std::uint32_t kAudioDataBytes = 40 + 1024 * 2 * 4;

// Short aliases keep each table row on one line; they are only used in kCommands.
constexpr auto c2s = CommandDirection::clientToServer;
constexpr auto s2c = CommandDirection::serverToClient;
constexpr auto ungated = HelloGate::open;
constexpr auto gated = HelloGate::requiresHello;

// State sets, file chunks and meters carry a counted tail that is never
// empty (a state set with size 0 is dropped), so their smallest payload is
// the head and one element. A PluginState may come as its head alone, with
// size 0, for a state too large for a frame. The Hello gate concerns only
// what clients send: server-to-client codes are marked ungated.
constexpr CommandInfo kCommands[] = {
    { CommandType::Hello,                   "Hello",                   c2s, minPayload<HelloPayload>(),                   ungated },
    { CommandType::HelloAck,                "HelloAck",                s2c, 0,                                            ungated },
    { CommandType::Goodbye,                 "Goodbye",                 c2s, 0,                                            ungated },
    { CommandType::Heartbeat,               "Heartbeat",               c2s, 0,                                            ungated },
    { CommandType::HeartbeatAck,            "HeartbeatAck",            s2c, 0,                                            ungated },
    { CommandType::SessionInfoQuery,        "SessionInfoQuery",        c2s, 0,                                            gated },
    { CommandType::ParamChange,             "ParamChange",             c2s, minPayload<ParamChangePayload>(),             gated },
    { CommandType::ChannelBypass,           "ChannelBypass",           c2s, minPayload<ChannelBypassPayload>(),           gated },
    { CommandType::SessionInfoRequest,      "SessionInfoRequest",      c2s, 0,                                            gated },
    { CommandType::SessionInfo,             "SessionInfo",             s2c, fullPayload<SessionInfoPayload>(),            ungated },
    { CommandType::WorkerLoad,              "WorkerLoad",              s2c, fullPayload<WorkerLoadPayload>(),             ungated },
    { CommandType::MixerState,              "MixerState",              s2c, fullPayload<MixerStatePayload>(),             ungated },
    { CommandType::ChannelUpdate,           "ChannelUpdate",           c2s, minPayload<ChannelUpdatePayload>(),           gated },
    { CommandType::RoutingUpdate,           "RoutingUpdate",           c2s, minPayload<RoutingUpdatePayload>(),           gated },
    { CommandType::Reserved0600,            "Reserved0600",            c2s, minPayload<Reserved0600Payload>(),            gated },
    { CommandType::PluginList,              "PluginList",              s2c, fullPayload<PluginListPayload>(),             ungated },
    { CommandType::PluginParamList,         "PluginParamList",         s2c, fullPayload<PluginParamListPayload>(),        ungated },
    { CommandType::PluginPresetList,        "PluginPresetList",        s2c, fullPayload<PluginPresetListPayload>(),       ungated },
    { CommandType::PluginLoadAck,           "PluginLoadAck",           s2c, fullPayload<PluginLoadAckPayload>(),          ungated },
    { CommandType::PluginListRequest,       "PluginListRequest",       c2s, 0,                                            gated },
    { CommandType::PluginLoad,              "PluginLoad",              c2s, minPayload<PluginLoadPayload>(),              gated },
    { CommandType::PluginUnload,            "PluginUnload",            c2s, minPayload<PluginUnloadPayload>(),            gated },
    { CommandType::PluginParamRequest,      "PluginParamRequest",      c2s, minPayload<PluginParamRequestPayload>(),      gated },
    { CommandType::PluginParamChange,       "PluginParamChange",       c2s, minPayload<PluginParamChangePayload>(),       gated },
    { CommandType::PluginPresetRequest,     "PluginPresetRequest",     c2s, minPayload<PluginPresetRequestPayload>(),     gated },
    { CommandType::PluginPresetLoad,        "PluginPresetLoad",        c2s, minPayload<PluginPresetLoadPayload>(),        gated },
    { CommandType::PluginMove,              "PluginMove",              c2s, minPayload<PluginMovePayload>(),              gated },
    { CommandType::PluginCopy,              "PluginCopy",              c2s, minPayload<PluginCopyPayload>(),              gated },
    { CommandType::FxChainCopy,             "FxChainCopy",             c2s, minPayload<FxChainCopyPayload>(),             gated },
    { CommandType::ChannelSwap,             "ChannelSwap",             c2s, minPayload<ChannelSwapPayload>(),             gated },
    { CommandType::ChannelMove,             "ChannelMove",             c2s, minPayload<ChannelMovePayload>(),             gated },
    { CommandType::PluginSlotState,         "PluginSlotState",         c2s, minPayload<PluginSlotStatePayload>(),         gated },
    { CommandType::PluginState,             "PluginState",             s2c, fullPayload<PluginStatePayload>(),            ungated },
    { CommandType::PluginSidechain,         "PluginSidechain",         c2s, minPayload<PluginSidechainPayload>(),         gated },
    { CommandType::PluginStateSet,          "PluginStateSet",          c2s, minPayload<PluginStateSetPayload>() + 1,      gated },
    { CommandType::RemoteScanRequest,       "RemoteScanRequest",       c2s, 0,                                            gated },
    { CommandType::RemoteScanProgress,      "RemoteScanProgress",      s2c, fullPayload<RemoteScanProgressPayload>(),     ungated },
    { CommandType::RemoteScanResult,        "RemoteScanResult",        s2c, fullPayload<RemoteScanResultPayload>(),       ungated },
    { CommandType::RemoteScanFailure,       "RemoteScanFailure",       s2c, fullPayload<RemoteScanFailurePayload>(),      ungated },
    { CommandType::ServerControl,           "ServerControl",           c2s, minPayload<ServerControlPayload>(),           gated },
    { CommandType::ServerControlState,      "ServerControlState",      s2c, fullPayload<ServerControlStatePayload>(),     ungated },
    { CommandType::ServerAudioInfo,         "ServerAudioInfo",         s2c, fullPayload<ServerAudioInfoPayload>(),        ungated },
    { CommandType::ServerAudioInfoRequest,  "ServerAudioInfoRequest",  c2s, 0,                                            gated },
    { CommandType::ServerAudioDeviceChange, "ServerAudioDeviceChange", c2s, minPayload<ServerAudioDeviceChangePayload>(), gated },
    { CommandType::ServerDialog,            "ServerDialog",            s2c, fullPayload<ServerDialogPayload>(),           ungated },
    { CommandType::ServerDialogResponse,    "ServerDialogResponse",    c2s, minPayload<ServerDialogResponsePayload>(),    gated },
    { CommandType::Vst3ListRequest,         "Vst3ListRequest",         c2s, 0,                                            gated },
    { CommandType::Vst3List,                "Vst3List",                s2c, fullPayload<Vst3ListPayload>(),               ungated },
    { CommandType::Vst3FileRequest,         "Vst3FileRequest",         c2s, minPayload<Vst3FileRequestPayload>(),         gated },
    { CommandType::Vst3FileChunk,           "Vst3FileChunk",           s2c, fullPayload<Vst3FileChunkHeader>() + 1,       ungated },
    { CommandType::Vst3FileError,           "Vst3FileError",           s2c, fullPayload<Vst3FileErrorPayload>(),          ungated },
    { CommandType::PluginParamChanged,      "PluginParamChanged",      s2c, fullPayload<PluginParamChangePayload>(),      ungated },
    { CommandType::AudioStreamStart,        "AudioStreamStart",        c2s, minPayload<AudioStreamRequestPayload>(),      gated },
    { CommandType::AudioStreamStop,         "AudioStreamStop",         c2s, minPayload<AudioStreamRequestPayload>(),      gated },
    { CommandType::Meters,                  "Meters",                  s2c, kMeterHeadBytes + kMeterEntryBytes,           ungated },
    { CommandType::AudioData,               "AudioData",               s2c, kAudioDataBytes,                              ungated },
};

// Checks strict order, which also rejects a code listed twice. For example, listing Meters
// (0x0A00) after AudioData (0x0A01) makes the check fail at that pair.
constexpr bool isAscending()
{
    // Starts at 1 because each step compares an entry with the one before it.
    for (std::size_t i = 1; i < std::size (kCommands); ++i)
        if (kCommands[i - 1].type >= kCommands[i].type)
            return false;

    return true;
}

// Adding a row out of order breaks the build here rather than making findCommand silently miss
// codes.
static_assert (isAscending(), "findCommand searches the table by bisection");

} // namespace

// Exposes the same static array without copying; it lives for the whole program.
std::span<const CommandInfo> commandTable() noexcept
{
    return kCommands;
}

// Returns nullptr for any code not in the table, including values a peer sends that the enum does
// not name.
const CommandInfo* findCommand (CommandType type) noexcept
{
    const auto* end = std::end (kCommands);
    // lower_bound returns the first entry whose code is not below the one sought. The search is
    // only correct because of the order asserted above.
    const auto* found = std::lower_bound (std::begin (kCommands), end, type,
                                          [] (const CommandInfo& info, CommandType t) { return info.type < t; });

    // The equality test is needed because lower_bound lands on the next higher code when there is
    // no exact match. For example, 0x0103 lands on ParamChange (0x0200) and yields nullptr.
    return found != end && found->type == type ? found : nullptr;
}

// Unknown codes and server-to-client codes both give false, so a server can drop either kind the
// same way.
bool isClientCommand (CommandType type) noexcept
{
    const auto* info = findCommand (type);
    return info != nullptr && info->direction == CommandDirection::clientToServer;
}

// Magic is tested before size, so a header that is wrong in both ways reports wrongMagic. Version
// and the reserved fields are not tested.
HeaderCheck checkHeader (const CommandHeader& header) noexcept
{
    if (header.magic != kNetMagic)
        return HeaderCheck::wrongMagic;

    // The limit is inclusive: exactly 4,194,304 is valid and 4,194,305 is payloadTooLarge.
    if (header.payloadSize > kNetMaxPayloadBytes)
        return HeaderCheck::payloadTooLarge;

    return HeaderCheck::valid;
}

// Only type and payloadSize are set; magic, version and both reserved fields keep their
// CommandHeader defaults.
std::array<std::uint8_t, kNetCommandHeaderBytes> encodeHeader (CommandType type, std::uint32_t payloadSize) noexcept
{
    CommandHeader header;
    header.type = type;
    header.payloadSize = payloadSize;

    // The buffer starts zeroed before the record codec writes the header into it.
    std::array<std::uint8_t, kNetCommandHeaderBytes> bytes {};
    encodeRecordInto (header, bytes.data());
    return bytes;
}

// Thin wrapper over the record codec. It neither checks magic nor acts on it, so callers must
// still pass the result to checkHeader.
bool decodeHeader (const void* data, std::size_t size, CommandHeader& header)
{
    return decodeRecord (data, size, header);
}

// Returns std::nullopt only for an oversized payload. An empty payload gives a 20-byte frame
// holding just the header.
std::optional<std::vector<std::uint8_t>> encodeFrame (CommandType type, const void* payload, std::size_t payloadSize)
{
    // A null payload is allowed only with size 0; this is a debug-build assertion and nothing
    // more.
    jassert (payload != nullptr || payloadSize == 0);

    // The check comes before the narrowing cast below, so any size that reaches the cast fits in
    // 32 bits unchanged.
    if (payloadSize > kNetMaxPayloadBytes)
        return std::nullopt;

    // Header and payload share one buffer so the frame can go out in a single write.
    std::vector<std::uint8_t> frame (kNetCommandHeaderBytes + payloadSize);
    const auto header = encodeHeader (type, static_cast<std::uint32_t> (payloadSize));
    std::copy (header.begin(), header.end(), frame.begin());

    // Skipping memcpy for an empty payload avoids passing a possibly null pointer to it, which the
    // standard library does not allow even for zero bytes.
    if (payloadSize > 0)
        std::memcpy (frame.data() + kNetCommandHeaderBytes, payload, payloadSize);

    return frame;
}

} // namespace ToviNet

/*
 * Describes each command payload as a packed, fixed-size record whose memory layout is its wire
 * layout. Every record carries kWireSize, and static_asserts pin its sizeof and every member's
 * offset, so no hidden padding can slip in. A static fields template visits the members in wire
 * order through an Io callable, and the WireCodec helpers (decodeRecord, encodeRecordInto) use
 * that list to move the record to and from bytes. List payloads are always full fixed-size arrays
 * with a count in front. The two state messages are a 12-byte head followed by variable state
 * bytes, joined and split by encodeStateBlock and decodeStateBlock.
 */
#pragma once

// Records with which clients list, load, move, copy and configure plug-ins
// and read and set their parameters, presets and state. Every record starts
// zero-filled; channels are 1 to 64 and slots 0 to 7 as the client sends
// them (the handlers check the ranges).

#include "net/CommandFrame.h"
#include "net/WireCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace ToviNet
{

// Fixes the length of PluginListPayload::entries and so its wire size: 3000 entries of 1196 bytes
// plus the 4-byte count give 3,588,004 bytes.
inline constexpr std::size_t kNetPluginListMax = 3000;
// Fixes the length of PluginParamListPayload::params: 512 entries of 100 bytes after the 1100-byte
// head give 52,300 bytes.
inline constexpr std::size_t kNetParamListMax = 512;
// Fixes the length of PluginPresetListPayload::presets: 128 entries of 68 bytes after the 76-byte
// head give 8,780 bytes.
inline constexpr std::size_t kNetPresetListMax = 128;

// Travels as one byte, so these numbers are wire codes; renumbering them changes what existing
// clients read.
enum class PluginFormatCode : std::uint8_t
{
    Vst3 = 0,
    AudioUnit = 1,
    Other = 2
};

// One plug-in description of the plug-in list.
struct PluginListEntry
{
    // Occupies the first 1024 bytes; the offset asserts below show that each WireText<N> takes
    // exactly N bytes.
    WireText<1024> fileOrIdentifier;
    WireText<64> name;
    WireText<64> manufacturerName;
    WireText<32> category;
    // Offset 1184 is 1024 + 64 + 64 + 32, the four text fields laid end to end.
    std::uint32_t uniqueId = 0;
    std::uint32_t deprecatedUid = 0;
    PluginFormatCode format = PluginFormatCode::Vst3;
    std::uint8_t isInstrument = 0;
    // Spells out the last two bytes as a field, so the struct ends at 1196, a multiple of 4.
    // fields then visits every byte and equality compares them.
    std::array<std::uint8_t, 2> reserved {};

    // Must equal sizeof, as asserted below; a new member needs this number, the asserts and fields
    // updated together.
    static constexpr std::size_t kWireSize = 1196;

    // Self may be a const or a mutable record, so this one member list serves both writing a
    // record out and reading one in. The order of the io calls must follow the asserted offsets.
    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.fileOrIdentifier);
        io (self.name);
        io (self.manufacturerName);
        io (self.category);
        io (self.uniqueId);
        io (self.deprecatedUid);
        io (self.format);
        io (self.isInstrument);
        io (self.reserved);
    }

    // Compares member by member, reserved bytes included, so two records that differ only in
    // padding bytes are unequal.
    bool operator== (const PluginListEntry&) const = default;
};

// Together with the offset asserts, proves the layout has no compiler padding, so the in-memory
// bytes and the wire bytes agree.
static_assert (sizeof (PluginListEntry) == PluginListEntry::kWireSize);
static_assert (offsetof (PluginListEntry, fileOrIdentifier) == 0);
static_assert (offsetof (PluginListEntry, name) == 1024);
static_assert (offsetof (PluginListEntry, manufacturerName) == 1088);
static_assert (offsetof (PluginListEntry, category) == 1152);
static_assert (offsetof (PluginListEntry, uniqueId) == 1184);
static_assert (offsetof (PluginListEntry, deprecatedUid) == 1188);
static_assert (offsetof (PluginListEntry, format) == 1192);
static_assert (offsetof (PluginListEntry, isInstrument) == 1193);
static_assert (offsetof (PluginListEntry, reserved) == 1194);

// PluginList (server to client), always sent whole: entries at and beyond
// numPlugins are zero. About 3.6 MB, so it lives on the heap.
struct PluginListPayload
{
    // At most kNetPluginListMax.
    std::uint32_t numPlugins = 0;
    // Value-initialised, so every unused entry is all zeros, as the wire contract above requires.
    std::array<PluginListEntry, kNetPluginListMax> entries {};

    // 4 + 3000 × 1196 = 3,588,004 bytes.
    static constexpr std::size_t kWireSize = 3'588'004;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.numPlugins);
        // Visits the whole array, so all 3000 entries are encoded whatever numPlugins says.
        io (self.entries);
    }

    bool operator== (const PluginListPayload&) const = default;
};

static_assert (sizeof (PluginListPayload) == PluginListPayload::kWireSize);
static_assert (offsetof (PluginListPayload, numPlugins) == 0);
static_assert (offsetof (PluginListPayload, entries) == 4);

// PluginLoad (client to server). The handler ignores white space around
// the identifier.
struct PluginLoadPayload
{
    std::uint32_t channel = 0;
    std::uint32_t slot = 0;
    // Starts at offset 8, right after the two 4-byte indices.
    WireText<1024> fileOrIdentifier;
    // 0: match the identifier alone.
    std::uint32_t uniqueId = 0;

    // 4 + 4 + 1024 + 4 = 1036 bytes.
    static constexpr std::size_t kWireSize = 1036;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
        io (self.fileOrIdentifier);
        io (self.uniqueId);
    }

    bool operator== (const PluginLoadPayload&) const = default;
};

static_assert (sizeof (PluginLoadPayload) == PluginLoadPayload::kWireSize);
static_assert (offsetof (PluginLoadPayload, channel) == 0);
static_assert (offsetof (PluginLoadPayload, slot) == 4);
static_assert (offsetof (PluginLoadPayload, fileOrIdentifier) == 8);
static_assert (offsetof (PluginLoadPayload, uniqueId) == 1032);

// PluginUnload (client to server).
struct PluginUnloadPayload
{
    std::uint32_t channel = 0;
    std::uint32_t slot = 0;

    // Two 4-byte indices, 8 bytes. PluginParamRequest and PluginPresetRequest share this layout
    // but stay separate types.
    static constexpr std::size_t kWireSize = 8;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
    }

    bool operator== (const PluginUnloadPayload&) const = default;
};

static_assert (sizeof (PluginUnloadPayload) == PluginUnloadPayload::kWireSize);
static_assert (offsetof (PluginUnloadPayload, channel) == 0);
static_assert (offsetof (PluginUnloadPayload, slot) == 4);

// PluginParamRequest (client to server).
struct PluginParamRequestPayload
{
    std::uint32_t channel = 0;
    std::uint32_t slot = 0;

    static constexpr std::size_t kWireSize = 8;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
    }

    bool operator== (const PluginParamRequestPayload&) const = default;
};

static_assert (sizeof (PluginParamRequestPayload) == PluginParamRequestPayload::kWireSize);
static_assert (offsetof (PluginParamRequestPayload, channel) == 0);
static_assert (offsetof (PluginParamRequestPayload, slot) == 4);

// PluginPresetRequest (client to server).
struct PluginPresetRequestPayload
{
    std::uint32_t channel = 0;
    std::uint32_t slot = 0;

    static constexpr std::size_t kWireSize = 8;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
    }

    bool operator== (const PluginPresetRequestPayload&) const = default;
};

static_assert (sizeof (PluginPresetRequestPayload) == PluginPresetRequestPayload::kWireSize);
static_assert (offsetof (PluginPresetRequestPayload, channel) == 0);
static_assert (offsetof (PluginPresetRequestPayload, slot) == 4);

// PluginPresetLoad (client to server).
struct PluginPresetLoadPayload
{
    std::uint32_t channel = 0;
    std::uint32_t slot = 0;
    // Signed, unlike channel and slot, so a negative index arrives unchanged and is left to the
    // handler's range check.
    std::int32_t presetIndex = 0;

    static constexpr std::size_t kWireSize = 12;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
        io (self.presetIndex);
    }

    bool operator== (const PluginPresetLoadPayload&) const = default;
};

static_assert (sizeof (PluginPresetLoadPayload) == PluginPresetLoadPayload::kWireSize);
static_assert (offsetof (PluginPresetLoadPayload, channel) == 0);
static_assert (offsetof (PluginPresetLoadPayload, slot) == 4);
static_assert (offsetof (PluginPresetLoadPayload, presetIndex) == 8);

// PluginMove (client to server).
struct PluginMovePayload
{
    // The source pair comes before the destination pair on the wire; swapping the field order
    // would swap their meaning.
    std::uint32_t srcChannel = 0;
    std::uint32_t srcSlot = 0;
    std::uint32_t dstChannel = 0;
    std::uint32_t dstSlot = 0;

    static constexpr std::size_t kWireSize = 16;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.srcChannel);
        io (self.srcSlot);
        io (self.dstChannel);
        io (self.dstSlot);
    }

    bool operator== (const PluginMovePayload&) const = default;
};

static_assert (sizeof (PluginMovePayload) == PluginMovePayload::kWireSize);
static_assert (offsetof (PluginMovePayload, srcChannel) == 0);
static_assert (offsetof (PluginMovePayload, srcSlot) == 4);
static_assert (offsetof (PluginMovePayload, dstChannel) == 8);
static_assert (offsetof (PluginMovePayload, dstSlot) == 12);

// PluginCopy (client to server).
struct PluginCopyPayload
{
    // Same layout as PluginMovePayload, source pair first, then destination pair.
    std::uint32_t srcChannel = 0;
    std::uint32_t srcSlot = 0;
    std::uint32_t dstChannel = 0;
    std::uint32_t dstSlot = 0;

    static constexpr std::size_t kWireSize = 16;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.srcChannel);
        io (self.srcSlot);
        io (self.dstChannel);
        io (self.dstSlot);
    }

    bool operator== (const PluginCopyPayload&) const = default;
};

static_assert (sizeof (PluginCopyPayload) == PluginCopyPayload::kWireSize);
static_assert (offsetof (PluginCopyPayload, srcChannel) == 0);
static_assert (offsetof (PluginCopyPayload, srcSlot) == 4);
static_assert (offsetof (PluginCopyPayload, dstChannel) == 8);
static_assert (offsetof (PluginCopyPayload, dstSlot) == 12);

// FxChainCopy (client to server): the whole chain of one channel onto another.
struct FxChainCopyPayload
{
    // Only channels, no slots: the operation covers the whole chain.
    std::uint32_t srcChannel = 0;
    std::uint32_t dstChannel = 0;

    static constexpr std::size_t kWireSize = 8;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.srcChannel);
        io (self.dstChannel);
    }

    bool operator== (const FxChainCopyPayload&) const = default;
};

static_assert (sizeof (FxChainCopyPayload) == FxChainCopyPayload::kWireSize);
static_assert (offsetof (FxChainCopyPayload, srcChannel) == 0);
static_assert (offsetof (FxChainCopyPayload, dstChannel) == 4);

// ChannelSwap (client to server).
struct ChannelSwapPayload
{
    // Two channels with no order between them, since a swap is symmetric.
    std::uint32_t channelA = 0;
    std::uint32_t channelB = 0;

    static constexpr std::size_t kWireSize = 8;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channelA);
        io (self.channelB);
    }

    bool operator== (const ChannelSwapPayload&) const = default;
};

static_assert (sizeof (ChannelSwapPayload) == ChannelSwapPayload::kWireSize);
static_assert (offsetof (ChannelSwapPayload, channelA) == 0);
static_assert (offsetof (ChannelSwapPayload, channelB) == 4);

// ChannelMove (client to server).
struct ChannelMovePayload
{
    // Unlike ChannelSwapPayload, the order matters: the source comes first.
    std::uint32_t srcChannel = 0;
    std::uint32_t dstChannel = 0;

    static constexpr std::size_t kWireSize = 8;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.srcChannel);
        io (self.dstChannel);
    }

    bool operator== (const ChannelMovePayload&) const = default;
};

static_assert (sizeof (ChannelMovePayload) == ChannelMovePayload::kWireSize);
static_assert (offsetof (ChannelMovePayload, srcChannel) == 0);
static_assert (offsetof (ChannelMovePayload, dstChannel) == 4);

// PluginSlotState (client to server).
struct PluginSlotStatePayload
{
    std::uint32_t channel = 0;
    std::uint32_t slot = 0;
    // Non-zero: the slot is skipped.
    std::uint8_t state = 0;
    // Three padding bytes bring the record to 12 bytes, a multiple of the 4-byte alignment.
    std::array<std::uint8_t, 3> reserved {};

    static constexpr std::size_t kWireSize = 12;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
        io (self.state);
        io (self.reserved);
    }

    bool operator== (const PluginSlotStatePayload&) const = default;
};

static_assert (sizeof (PluginSlotStatePayload) == PluginSlotStatePayload::kWireSize);
static_assert (offsetof (PluginSlotStatePayload, channel) == 0);
static_assert (offsetof (PluginSlotStatePayload, slot) == 4);
static_assert (offsetof (PluginSlotStatePayload, state) == 8);
static_assert (offsetof (PluginSlotStatePayload, reserved) == 9);

// PluginSidechain (client to server).
struct PluginSidechainPayload
{
    std::uint32_t channel = 0;
    std::uint32_t slot = 0;
    // 1 to 64: channel whose input feeds the slot's sidechain; 0: none.
    std::uint8_t sidechainSource = 0;
    // Pads to 12 bytes, as in PluginSlotStatePayload.
    std::array<std::uint8_t, 3> reserved {};

    static constexpr std::size_t kWireSize = 12;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
        io (self.sidechainSource);
        io (self.reserved);
    }

    bool operator== (const PluginSidechainPayload&) const = default;
};

static_assert (sizeof (PluginSidechainPayload) == PluginSidechainPayload::kWireSize);
static_assert (offsetof (PluginSidechainPayload, channel) == 0);
static_assert (offsetof (PluginSidechainPayload, slot) == 4);
static_assert (offsetof (PluginSidechainPayload, sidechainSource) == 8);
static_assert (offsetof (PluginSidechainPayload, reserved) == 9);

// PluginLoadAck (server to client): the result of every slot and channel
// operation a client requests.
struct PluginLoadAckPayload
{
    // Echoes the channel and slot of the request it answers.
    std::uint32_t channel = 0;
    std::uint32_t slot = 0;
    // 1: done, 0: failed.
    std::uint8_t success = 0;
    std::array<std::uint8_t, 3> reserved {};
    // Offset 12 follows the 9-byte head and its 3 reserved bytes.
    WireText<64> pluginName;
    // Why it failed; empty on success.
    WireText<128> errorMessage;

    // 4 + 4 + 1 + 3 + 64 + 128 = 204 bytes.
    static constexpr std::size_t kWireSize = 204;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
        io (self.success);
        io (self.reserved);
        io (self.pluginName);
        io (self.errorMessage);
    }

    bool operator== (const PluginLoadAckPayload&) const = default;
};

static_assert (sizeof (PluginLoadAckPayload) == PluginLoadAckPayload::kWireSize);
static_assert (offsetof (PluginLoadAckPayload, channel) == 0);
static_assert (offsetof (PluginLoadAckPayload, slot) == 4);
static_assert (offsetof (PluginLoadAckPayload, success) == 8);
static_assert (offsetof (PluginLoadAckPayload, reserved) == 9);
static_assert (offsetof (PluginLoadAckPayload, pluginName) == 12);
static_assert (offsetof (PluginLoadAckPayload, errorMessage) == 76);

// One parameter of a PluginParamList.
struct PluginParamInfo
{
    std::uint32_t index = 0;
    WireText<64> name;
    // Normalised.
    float value = 0.0f;
    // Like value, on the normalised scale.
    float defaultValue = 0.0f;
    float minValue = 0.0f;
    float maxValue = 0.0f;
    // Unit label.
    WireText<16> label;

    // 4 + 64 + 4 × 4 + 16 = 100 bytes.
    static constexpr std::size_t kWireSize = 100;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.index);
        io (self.name);
        io (self.value);
        io (self.defaultValue);
        io (self.minValue);
        io (self.maxValue);
        io (self.label);
    }

    bool operator== (const PluginParamInfo&) const = default;
};

static_assert (sizeof (PluginParamInfo) == PluginParamInfo::kWireSize);
static_assert (offsetof (PluginParamInfo, index) == 0);
static_assert (offsetof (PluginParamInfo, name) == 4);
static_assert (offsetof (PluginParamInfo, value) == 68);
static_assert (offsetof (PluginParamInfo, defaultValue) == 72);
static_assert (offsetof (PluginParamInfo, minValue) == 76);
static_assert (offsetof (PluginParamInfo, maxValue) == 80);
static_assert (offsetof (PluginParamInfo, label) == 84);

// PluginParamList (server to client), first reply to PluginParamRequest.
struct PluginParamListPayload
{
    std::uint32_t channel = 0;
    std::uint32_t slot = 0;
    // At most kNetParamListMax.
    std::uint32_t numParams = 0;
    WireText<64> pluginName;
    WireText<1024> pluginIdentifier;
    // Starts at offset 1100 = 12 + 64 + 1024. Entries at and beyond numParams stay zero.
    std::array<PluginParamInfo, kNetParamListMax> params {};

    // 1100 + 512 × 100 = 52,300 bytes.
    static constexpr std::size_t kWireSize = 52'300;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
        io (self.numParams);
        io (self.pluginName);
        io (self.pluginIdentifier);
        io (self.params);
    }

    bool operator== (const PluginParamListPayload&) const = default;
};

static_assert (sizeof (PluginParamListPayload) == PluginParamListPayload::kWireSize);
static_assert (offsetof (PluginParamListPayload, channel) == 0);
static_assert (offsetof (PluginParamListPayload, slot) == 4);
static_assert (offsetof (PluginParamListPayload, numParams) == 8);
static_assert (offsetof (PluginParamListPayload, pluginName) == 12);
static_assert (offsetof (PluginParamListPayload, pluginIdentifier) == 76);
static_assert (offsetof (PluginParamListPayload, params) == 1100);

// One preset of a PluginPresetList.
struct PluginPresetInfo
{
    std::uint32_t index = 0;
    WireText<64> name;

    // 4 + 64 = 68 bytes.
    static constexpr std::size_t kWireSize = 68;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.index);
        io (self.name);
    }

    bool operator== (const PluginPresetInfo&) const = default;
};

static_assert (sizeof (PluginPresetInfo) == PluginPresetInfo::kWireSize);
static_assert (offsetof (PluginPresetInfo, index) == 0);
static_assert (offsetof (PluginPresetInfo, name) == 4);

// PluginPresetList (server to client), reply to PluginPresetRequest.
struct PluginPresetListPayload
{
    std::uint32_t channel = 0;
    std::uint32_t slot = 0;
    // At most kNetPresetListMax.
    std::uint32_t numPresets = 0;
    WireText<64> pluginName;
    // Starts at offset 76 = 12 + 64. Entries at and beyond numPresets stay zero.
    std::array<PluginPresetInfo, kNetPresetListMax> presets {};

    // 76 + 128 × 68 = 8,780 bytes.
    static constexpr std::size_t kWireSize = 8'780;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
        io (self.numPresets);
        io (self.pluginName);
        io (self.presets);
    }

    bool operator== (const PluginPresetListPayload&) const = default;
};

static_assert (sizeof (PluginPresetListPayload) == PluginPresetListPayload::kWireSize);
static_assert (offsetof (PluginPresetListPayload, channel) == 0);
static_assert (offsetof (PluginPresetListPayload, slot) == 4);
static_assert (offsetof (PluginPresetListPayload, numPresets) == 8);
static_assert (offsetof (PluginPresetListPayload, pluginName) == 12);
static_assert (offsetof (PluginPresetListPayload, presets) == 76);

// PluginStateSet (client to server): this head, then `size` bytes of
// plug-in state. Decode it with decodeStateBlock.
struct PluginStateSetPayload
{
    std::uint32_t channel = 0;
    std::uint32_t slot = 0;
    // Never 0 in a command that is acted on.
    std::uint32_t size = 0;

    // Only the head; the state bytes follow it outside the record and are not counted here.
    static constexpr std::size_t kWireSize = 12;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
        io (self.size);
    }

    bool operator== (const PluginStateSetPayload&) const = default;
};

static_assert (sizeof (PluginStateSetPayload) == PluginStateSetPayload::kWireSize);
static_assert (offsetof (PluginStateSetPayload, channel) == 0);
static_assert (offsetof (PluginStateSetPayload, slot) == 4);
static_assert (offsetof (PluginStateSetPayload, size) == 8);

// PluginState (server to client), second reply to PluginParamRequest: this
// head, then `size` bytes of plug-in state. Build it with encodeStateBlock.
struct PluginStatePayload
{
    std::uint32_t channel = 0;
    std::uint32_t slot = 0;
    // 0: the slot has a state larger than kNetMaxStateBytes, which no frame
    // carries; the head then comes alone. An empty state is not sent at all.
    std::uint32_t size = 0;

    // The head alone, 12 bytes; the `size` state bytes come after it in the same frame.
    static constexpr std::size_t kWireSize = 12;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.channel);
        io (self.slot);
        io (self.size);
    }

    bool operator== (const PluginStatePayload&) const = default;
};

static_assert (sizeof (PluginStatePayload) == PluginStatePayload::kWireSize);
static_assert (offsetof (PluginStatePayload, channel) == 0);
static_assert (offsetof (PluginStatePayload, slot) == 4);
static_assert (offsetof (PluginStatePayload, size) == 8);

// The largest plug-in state one PluginState or PluginStateSet carries.
inline constexpr std::size_t kNetMaxStateBytes = kNetMaxPayloadBytes - PluginStatePayload::kWireSize;

// Limits the state helpers to the two state heads. Both are 12 bytes with channel, slot and size
// at the same offsets.
template <typename Head>
concept StateBlockHead = std::is_same_v<Head, PluginStateSetPayload> || std::is_same_v<Head, PluginStatePayload>;

// The head and the state bytes of a state message. False when the head is
// short, its size is 0, or fewer than `size` state bytes follow it; bytes
// beyond them are ignored. `state` points into `data`.
template <StateBlockHead Head>
bool decodeStateBlock (const void* data, std::size_t size, Head& head, std::span<const std::uint8_t>& state)
{
    // Decodes into a local copy, so the caller's head is left untouched when the block is
    // rejected.
    Head received;

    // The || short-circuits, so the unsigned subtraction runs only once a full head has decoded.
    // With 20 bytes in and a size of 8, 20 − 12 = 8 is not less than 8 and the block is accepted;
    // a size of 9 is rejected.
    if (! decodeRecord (data, size, received) || received.size == 0
        || size - Head::kWireSize < received.size)
        return false;

    // The outputs are written only after every check has passed.
    head = received;
    // Starts right after the 12-byte head and spans exactly received.size bytes, so trailing bytes
    // are dropped. It borrows `data`, which must outlive the span.
    state = { static_cast<const std::uint8_t*> (data) + Head::kWireSize, received.size };
    return true;
}

// A whole state message: the head with `size` set to the state's length,
// then the state bytes.
template <StateBlockHead Head>
std::vector<std::uint8_t> encodeStateBlock (Head head, std::span<const std::uint8_t> state)
{
    // States the preconditions: a non-empty state, because size 0 on the wire marks an oversized
    // state, and at most kNetMaxStateBytes, so the head plus state fit one payload.
    jassert (! state.empty() && state.size() <= kNetMaxStateBytes);
    // Overwrites whatever size the caller put in the head, so the head always matches the bytes
    // that follow.
    head.size = static_cast<std::uint32_t> (state.size());

    // Head plus state: a 100-byte state yields 112 bytes, value-initialised before filling.
    std::vector<std::uint8_t> bytes (Head::kWireSize + state.size());
    // Fills the first 12 bytes with the head through its fields list.
    encodeRecordInto (head, bytes.data());
    // Appends the state directly after the head, where decodeStateBlock expects it.
    std::copy (state.begin(), state.end(), bytes.begin() + Head::kWireSize);
    return bytes;
}

} // namespace ToviNet

/*
 * Tests how received command payloads are turned into records, through decodeRecord for fixed
 * records and decodeStateBlock for a plugin state set. A fixed record needs at least its minimum
 * size and accepts any longer payload, reading only its own bytes. A Hello cut at its 80-byte
 * minimum leaves its later fields zero. A state set needs a 12-byte head, a nonzero size and that
 * many state bytes, and its state span points into the received buffer. decodesFrom lets one table
 * of rows drive every record type.
 */
#include "net/ToviProtocol.h"
#include "tests/unit/net/WireBytes.h"

#include <gtest/gtest.h>

using namespace ToviNet;
using tovi::test::Bytes;
using tovi::test::fromHex;
using tovi::test::hexAt;
using tovi::test::textAt;
using tovi::test::zeroFilled;

namespace
{

// Decodes `size` bytes of a received payload; records too large for the
// stack never come through here.
template <typename Record>
bool decodesFrom (const Bytes& payload, std::size_t size)
{
    // A fresh record for each call, so nothing from an earlier decode can make a short payload
    // look accepted.
    Record record;
    return decodeRecord (payload.data(), size, record);
}

// One row per command: its name for the trace, the smallest payload size its record accepts, and
// the decodesFrom instance for its type.
struct MinimumCase
{
    const char* command;
    std::size_t minimum;
    bool (*decodes) (const Bytes&, std::size_t);
};

} // namespace

TEST (RecordDecode, ClientRecordsDecodeFromTheirMinimumSizeOnly)
{
    const MinimumCase cases[] = {
        { "Hello",                   80,   decodesFrom<HelloPayload> },
        { "ParamChange",             16,   decodesFrom<ParamChangePayload> },
        { "ChannelBypass",           8,    decodesFrom<ChannelBypassPayload> },
        { "ChannelUpdate",           52,   decodesFrom<ChannelUpdatePayload> },
        { "RoutingUpdate",           20,   decodesFrom<RoutingUpdatePayload> },
        { "Reserved0600",            4,    decodesFrom<Reserved0600Payload> },
        { "PluginLoad",              1036, decodesFrom<PluginLoadPayload> },
        { "PluginUnload",            8,    decodesFrom<PluginUnloadPayload> },
        { "PluginParamRequest",      8,    decodesFrom<PluginParamRequestPayload> },
        { "PluginParamChange",       16,   decodesFrom<PluginParamChangePayload> },
        { "PluginPresetRequest",     8,    decodesFrom<PluginPresetRequestPayload> },
        { "PluginPresetLoad",        12,   decodesFrom<PluginPresetLoadPayload> },
        { "PluginMove",              16,   decodesFrom<PluginMovePayload> },
        { "PluginCopy",              16,   decodesFrom<PluginCopyPayload> },
        { "FxChainCopy",             8,    decodesFrom<FxChainCopyPayload> },
        { "ChannelSwap",             8,    decodesFrom<ChannelSwapPayload> },
        { "ChannelMove",             8,    decodesFrom<ChannelMovePayload> },
        { "PluginSlotState",         12,   decodesFrom<PluginSlotStatePayload> },
        { "PluginSidechain",         12,   decodesFrom<PluginSidechainPayload> },
        { "ServerControl",           4,    decodesFrom<ServerControlPayload> },
        { "ServerAudioDeviceChange", 264,  decodesFrom<ServerAudioDeviceChangePayload> },
        { "ServerDialogResponse",    8,    decodesFrom<ServerDialogResponsePayload> },
        { "AudioStreamStart/Stop",   4,    decodesFrom<AudioStreamRequestPayload> },
    };

    // At 2000 bytes this is longer than every minimum in the table, the largest being 1036, so the
    // full-size call checks that trailing bytes are accepted.
    const Bytes payload (2000, 0x01);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.command);
        // One byte short must fail and the exact minimum must pass, e.g. Hello fails at 79 bytes
        // and passes at 80.
        EXPECT_FALSE (c.decodes (payload, c.minimum - 1));
        EXPECT_TRUE (c.decodes (payload, c.minimum));
        EXPECT_TRUE (c.decodes (payload, payload.size()));
    }
}

TEST (RecordDecode, ShortHelloReadsTheBytesNotSentAsZero)
{
    // The name sits at offset 0 and three 4-byte fields sit at 80 to 91, past the minimum, where a
    // decode told to read 80 bytes must not look.
    const auto sent = zeroFilled (112, { textAt (0, "Studio A"), hexAt (80, "01000000 00000100 28000000") });

    HelloPayload hello;
    // Only 80 bytes are offered, so the fields after the minimum must come out zero even though
    // the buffer holds nonzero bytes there.
    ASSERT_TRUE (decodeRecord (sent.data(), 80, hello));
    EXPECT_EQ (hello.clientName.toString(), "Studio A");
    EXPECT_EQ (hello.schemaVersion, 0u);
    EXPECT_EQ (hello.capabilities, 0u);

    // Padding the payload to 200 bytes with 0xEE brings the fields at 80 within size, and they
    // read as 1, 0x10000 and 40. Reusing the same hello also shows the earlier zeroes are
    // replaced.
    auto longer = sent;
    longer.resize (200, 0xEE);
    ASSERT_TRUE (decodeRecord (longer.data(), longer.size(), hello));
    EXPECT_EQ (hello.schemaVersion, 1u);
    EXPECT_EQ (hello.capabilities, 0x10000u);
    EXPECT_EQ (hello.wireHeaderSize, 40u);
}

TEST (RecordDecode, HelloNameWithoutZeroByteIsItsFirst63Bytes)
{
    // No zero byte arrives, yet the decoded name keeps only its first 63 bytes.
    const Bytes sent (80, 'n');

    HelloPayload hello;
    ASSERT_TRUE (decodeRecord (sent.data(), sent.size(), hello));
    EXPECT_EQ (hello.clientName.view(), std::string (63, 'n'));
}

TEST (RecordDecode, LongerPayloadsAreReadOnTheirRecordBytes)
{
    // Channel 2 and slot 3 sit at 0 and 4, the text at 8 and uniqueId 7 at 1032, just below the
    // 1036-byte minimum. Every byte from 1036 on is 0xFF, so reading past the record would change
    // a field.
    auto load = zeroFilled (2000, { hexAt (0, "02000000 03000000"), textAt (8, " Gain "), hexAt (1032, "07000000") });
    std::fill (load.begin() + 1036, load.end(), 0xFF);

    PluginLoadPayload request;
    ASSERT_TRUE (decodeRecord (load.data(), load.size(), request));
    EXPECT_EQ (request.channel, 2u);
    EXPECT_EQ (request.slot, 3u);
    EXPECT_EQ (request.fileOrIdentifier.view(), " Gain ");
    EXPECT_EQ (request.uniqueId, 7u);

    // The 0xFF bytes after the 4-byte channel must not reach the decoded channel.
    const auto streamStart = fromHex ("05000000 ffffffff ffffffff");
    AudioStreamRequestPayload stream;
    ASSERT_TRUE (decodeRecord (streamStart.data(), streamStart.size(), stream));
    EXPECT_EQ (stream.channel, 5u);

    // The action is expected to be 9 although the three bytes after it are 0xFF.
    const auto control = fromHex ("09 ffffff");
    ServerControlPayload action;
    ASSERT_TRUE (decodeRecord (control.data(), control.size(), action));
    EXPECT_EQ (static_cast<int> (action.action), 9);
}

TEST (RecordDecode, StateSetNeedsANonZeroSizeAndAllItsBytes)
{
    // One state-set payload as hex, whether decodeStateBlock must accept it, and the state bytes
    // it must yield.
    struct Case
    {
        const char* what;
        const char* payload;
        bool accepted;
        const char* state;
    };

    // Every payload starts with channel 1, slot 2 and a 4-byte state size. A size of zero, fewer
    // state bytes than the size, or a head shorter than 12 bytes is refused. Bytes beyond the size
    // are left out of the state.
    const Case cases[] = {
        { "size 0",                      "01000000 02000000 00000000 aabb",   false, "" },
        { "fewer bytes than size",       "01000000 02000000 03000000 aabb",   false, "" },
        { "head only",                   "01000000 02000000 01000000",        false, "" },
        { "head cut short",              "01000000 02000000 0100",            false, "" },
        { "exactly size bytes",          "01000000 02000000 02000000 aabb",   true,  "aabb" },
        { "extra bytes beyond the size", "01000000 02000000 02000000 aabbcc", true,  "aabb" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bytes = fromHex (c.payload);
        PluginStateSetPayload head;
        std::span<const std::uint8_t> state;
        ASSERT_EQ (decodeStateBlock (bytes.data(), bytes.size(), head, state), c.accepted);

        if (c.accepted)
        {
            EXPECT_EQ (head.channel, 1u);
            EXPECT_EQ (head.slot, 2u);
            EXPECT_EQ (Bytes (state.begin(), state.end()), fromHex (c.state));
            // The span is a view into the received bytes just past the 12-byte head, so it is
            // valid only while bytes lives.
            EXPECT_EQ (state.data(), bytes.data() + 12);
        }
    }
}

/*
 * Checks the frame layer against fixed hex. A header is 20 little-endian bytes: magic, version,
 * 16-bit type, 16-bit reserved field, payload size and a reserved word, and encodeHeader,
 * decodeHeader and checkHeader must round-trip it. Received headers are judged only by magic and
 * an inclusive 4 MiB payload limit, and encodeFrame refuses to build a larger frame. The last test
 * pins each command code's name, direction, minimum payload and Hello gate against the library's
 * command table, and checks that unlisted codes, several next to listed ones, are unknown.
 */
#include "net/ToviProtocol.h"
#include "tests/unit/net/WireBytes.h"

#include <gtest/gtest.h>

#include <set>

using namespace ToviNet;
using tovi::test::Bytes;
using tovi::test::fromHex;

namespace
{

// Copies the fixed-size header array into Bytes so it compares directly with fromHex output.
Bytes toBytes (const std::array<std::uint8_t, kNetCommandHeaderBytes>& header)
{
    return Bytes (header.begin(), header.end());
}

} // namespace

TEST (CommandFrame, HeaderGoesOutAsItsTableSaysAndDecodesBack)
{
    // Type 1107 is 0x0711, PluginLoad, and size 0c040000 is 0x040C = 1036, both low byte first.
    const auto expected = fromHex ("49564f54 02000000 1107 0000 0c040000 00000000");
    EXPECT_EQ (toBytes (encodeHeader (CommandType::PluginLoad, 1036)), expected);

    CommandHeader header;
    ASSERT_TRUE (decodeHeader (expected.data(), expected.size(), header));
    EXPECT_EQ (header.magic, 0x544F5649u);
    EXPECT_EQ (header.version, 2u);
    EXPECT_EQ (header.type, CommandType::PluginLoad);
    EXPECT_EQ (header.reserved, 0u);
    EXPECT_EQ (header.payloadSize, 1036u);
    EXPECT_EQ (header.reserved2, 0u);
    EXPECT_EQ (checkHeader (header), HeaderCheck::valid);

    // 19 bytes, one short of a header, must fail to decode.
    EXPECT_FALSE (decodeHeader (expected.data(), 19, header));
}

// Version and both reserved fields are ignored on receipt. The limit is inclusive: 00004000 is
// 0x00400000 = 4,194,304 and passes, while 0x00400001 fails. When magic and size are both wrong,
// the result is wrongMagic.
TEST (CommandFrame, ReceivedHeadersAreJudgedByMagicAndPayloadLimitOnly)
{
    struct Case
    {
        const char* what;
        const char* hex;
        HeaderCheck expected;
    };

    const Case cases[] = {
        { "version 0 and reserved bits set", "49564f54 00000000 0100 ffff 50000000 ffffffff", HeaderCheck::valid },
        { "version 7",                       "49564f54 07000000 0100 0000 50000000 00000000", HeaderCheck::valid },
        { "empty payload",                   "49564f54 02000000 0400 0000 00000000 00000000", HeaderCheck::valid },
        { "payload of exactly 4 MiB",        "49564f54 02000000 1f07 0000 00004000 00000000", HeaderCheck::valid },
        { "payload one byte over 4 MiB",     "49564f54 02000000 1f07 0000 01004000 00000000", HeaderCheck::payloadTooLarge },
        { "largest payload size",            "49564f54 02000000 1f07 0000 ffffffff 00000000", HeaderCheck::payloadTooLarge },
        { "magic in the wrong byte order",   "544f5649 02000000 0100 0000 50000000 00000000", HeaderCheck::wrongMagic },
        { "wrong magic and huge payload",    "00000000 02000000 0100 0000 ffffffff 00000000", HeaderCheck::wrongMagic },
    };

    for (const auto& c : cases)
    {
        const auto bytes = fromHex (c.hex);
        CommandHeader header;
        // Every case is a full 20 bytes, so decoding succeeds and checkHeader alone decides.
        ASSERT_TRUE (decodeHeader (bytes.data(), bytes.size(), header)) << c.what;
        EXPECT_EQ (checkHeader (header), c.expected) << c.what;
    }
}

TEST (CommandFrame, FramesCarryTheirPayloadUpToTheLimitAndNoFurther)
{
    // A null payload of size 0 yields just the 20-byte header.
    EXPECT_EQ (encodeFrame (CommandType::HelloAck, nullptr, 0),
               fromHex ("49564f54 02000000 0200 0000 00000000 00000000"));

    // The struct overload writes channel then slot as two words, so the size field reads 8.
    const auto ack = encodeFrame (CommandType::PluginUnload, PluginUnloadPayload { .channel = 2, .slot = 5 });
    EXPECT_EQ (ack, fromHex ("49564f54 02000000 1207 0000 08000000 00000000 02000000 05000000"));

    // Exactly kNetMaxPayloadBytes, 4 × 1024 × 1024, is the largest payload a frame may carry.
    const Bytes largest (kNetMaxPayloadBytes, 0xAB);
    EXPECT_EQ (kNetMaxPayloadBytes, 4'194'304u);
    const auto frame = encodeFrame (CommandType::PluginStateSet, largest.data(), largest.size());
    ASSERT_TRUE (frame.has_value());
    ASSERT_EQ (frame->size(), 20u + 4'194'304u);
    EXPECT_EQ (Bytes (frame->begin(), frame->begin() + 20), fromHex ("49564f54 02000000 1f07 0000 00004000 00000000"));
    // A last byte equal to the fill value shows the whole payload was copied after the header.
    EXPECT_EQ (frame->back(), 0xAB);

    // A receiver ends the connection on a larger one, so none is built.
    const Bytes tooLarge (kNetMaxPayloadBytes + 1, 0xAB);
    // One byte over the limit gives an empty optional instead of a frame.
    EXPECT_FALSE (encodeFrame (CommandType::PluginState, tooLarge.data(), tooLarge.size()).has_value());
}

// All server-to-client codes are open, and client-to-server codes other than Hello, Goodbye and
// Heartbeat need a Hello first. PluginStateSet's 12 + 1 is three words plus at least one state
// byte, as the dispatch cases with size 0 and 3 show.
TEST (CommandFrame, EveryCodeHasItsDirectionMinimumPayloadAndGate)
{
    constexpr auto c2s = CommandDirection::clientToServer;
    constexpr auto s2c = CommandDirection::serverToClient;
    constexpr auto open = HelloGate::open;
    constexpr auto gated = HelloGate::requiresHello;

    struct Expected
    {
        std::uint16_t code;
        const char* name;
        CommandDirection direction;
        std::uint32_t minPayload;
        HelloGate gate;
    };

    const Expected table[] = {
        { 0x0001, "Hello",                   c2s, 80,        open },
        { 0x0003, "Goodbye",                 c2s, 0,         open },
        { 0x0004, "Heartbeat",               c2s, 0,         open },
        { 0x0102, "SessionInfoQuery",        c2s, 0,         gated },
        { 0x0200, "ParamChange",             c2s, 16,        gated },
        { 0x0204, "ChannelBypass",           c2s, 8,         gated },
        { 0x0400, "SessionInfoRequest",      c2s, 0,         gated },
        { 0x0501, "ChannelUpdate",           c2s, 52,        gated },
        { 0x0503, "RoutingUpdate",           c2s, 20,        gated },
        { 0x0600, "Reserved0600",            c2s, 4,         gated },
        { 0x0710, "PluginListRequest",       c2s, 0,         gated },
        { 0x0711, "PluginLoad",              c2s, 1036,      gated },
        { 0x0712, "PluginUnload",            c2s, 8,         gated },
        { 0x0713, "PluginParamRequest",      c2s, 8,         gated },
        { 0x0714, "PluginParamChange",       c2s, 16,        gated },
        { 0x0715, "PluginPresetRequest",     c2s, 8,         gated },
        { 0x0716, "PluginPresetLoad",        c2s, 12,        gated },
        { 0x0717, "PluginMove",              c2s, 16,        gated },
        { 0x0718, "PluginCopy",              c2s, 16,        gated },
        { 0x0719, "FxChainCopy",             c2s, 8,         gated },
        { 0x071A, "ChannelSwap",             c2s, 8,         gated },
        { 0x071B, "ChannelMove",             c2s, 8,         gated },
        { 0x071C, "PluginSlotState",         c2s, 12,        gated },
        { 0x071E, "PluginSidechain",         c2s, 12,        gated },
        { 0x071F, "PluginStateSet",          c2s, 12 + 1,    gated },
        { 0x0720, "RemoteScanRequest",       c2s, 0,         gated },
        { 0x0730, "ServerControl",           c2s, 4,         gated },
        { 0x0733, "ServerAudioInfoRequest",  c2s, 0,         gated },
        { 0x0734, "ServerAudioDeviceChange", c2s, 264,       gated },
        { 0x0741, "ServerDialogResponse",    c2s, 8,         gated },
        { 0x0750, "Vst3ListRequest",         c2s, 0,         gated },
        { 0x0752, "Vst3FileRequest",         c2s, 256,       gated },
        { 0x0900, "AudioStreamStart",        c2s, 4,         gated },
        { 0x0901, "AudioStreamStop",         c2s, 4,         gated },

        { 0x0002, "HelloAck",                s2c, 0,         open },
        { 0x0005, "HeartbeatAck",            s2c, 0,         open },
        { 0x0401, "SessionInfo",             s2c, 116,       open },
        { 0x0404, "WorkerLoad",              s2c, 36,        open },
        { 0x0500, "MixerState",              s2c, 39'460,    open },
        { 0x0700, "PluginList",              s2c, 3'588'004, open },
        { 0x0702, "PluginParamList",         s2c, 52'300,    open },
        { 0x0704, "PluginPresetList",        s2c, 8'780,     open },
        { 0x0706, "PluginLoadAck",           s2c, 204,       open },
        { 0x071D, "PluginState",             s2c, 12,        open },
        { 0x0721, "RemoteScanProgress",      s2c, 76,        open },
        { 0x0722, "RemoteScanResult",        s2c, 12,        open },
        { 0x0723, "RemoteScanFailure",       s2c, 580,       open },
        { 0x0731, "ServerControlState",      s2c, 132,       open },
        { 0x0732, "ServerAudioInfo",         s2c, 4'624,     open },
        { 0x0740, "ServerDialog",            s2c, 840,       open },
        { 0x0751, "Vst3List",                s2c, 143'364,   open },
        { 0x0753, "Vst3FileChunk",           s2c, 276 + 1,   open },
        { 0x0754, "Vst3FileError",           s2c, 12,        open },
        { 0x0760, "PluginParamChanged",      s2c, 16,        open },
        { 0x0A00, "Meters",                  s2c, 24 + 42,   open },
        { 0x0A01, "AudioData",               s2c, 8'232,     open },
    };

    // Collects the codes so that a repeated entry in this list shows up as a size mismatch.
    std::set<std::uint16_t> listed;

    for (const auto& e : table)
    {
        SCOPED_TRACE (e.name);
        const auto type = static_cast<CommandType> (e.code);
        const auto* info = findCommand (type);
        ASSERT_NE (info, nullptr);
        EXPECT_EQ (info->type, type);
        EXPECT_EQ (info->name, e.name);
        EXPECT_EQ (info->direction, e.direction);
        EXPECT_EQ (info->minPayloadBytes, e.minPayload);
        EXPECT_EQ (info->gate, e.gate);
        // isClientCommand must agree with the table's direction for each code.
        EXPECT_EQ (isClientCommand (type), e.direction == c2s);
        listed.insert (e.code);
    }

    EXPECT_EQ (listed.size(), std::size (table));
    // Every listed code is found and the library's table has the same count, so it holds no other
    // code unless it lists one twice.
    EXPECT_EQ (commandTable().size(), std::size (table));

    // Unused codes, including neighbours of listed ones such as 0x0006, 0x0701 and 0x0A02, must be
    // unknown and never count as client commands.
    for (std::uint16_t unknown : { 0x0000, 0x0006, 0x0101, 0x0701, 0x081F, 0x0A02, 0xFFFF })
    {
        EXPECT_EQ (findCommand (static_cast<CommandType> (unknown)), nullptr) << unknown;
        EXPECT_FALSE (isClientCommand (static_cast<CommandType> (unknown))) << unknown;
    }
}

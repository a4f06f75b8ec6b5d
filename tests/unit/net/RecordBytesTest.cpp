/*
 * Checks every protocol record both ways against hand-written bytes: encoding the filled record
 * must give exactly the expected bytes, and decoding those bytes must give back a record equal to
 * the values. recordCase builds a RecordCase for fixed-layout records, and stateCase builds one
 * for state blocks with a variable-length tail. recordCases lists every case, and a
 * value-parameterised test runs one instance per case, named after it. Large records are built
 * with zeroFilled from only the fields that are set, so any stray nonzero byte shows up as a
 * difference.
 */
#include "net/ToviProtocol.h"
#include "tests/unit/net/WireBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

using namespace ToviNet;
using tovi::test::Bytes;
using tovi::test::fromHex;
using tovi::test::hexAt;
using tovi::test::textAt;
using tovi::test::zeroFilled;

namespace
{

// Every record, filled with known values, against the bytes its table gives
// for them. Large records are checked at the offsets of the fields set; all
// other bytes must be zero.
struct RecordCase
{
    // Used as the test instance's name, so it must be unique and contain only letters, digits or
    // underscores.
    std::string name;
    Bytes expected;
    // Captures the values, so each call encodes them afresh.
    std::function<Bytes()> encode;
    // Decodes the bytes and compares the result with the values encoded.
    std::function<bool (const Bytes&)> decodesToValues;
};

// Lets gtest print a failing case by its name instead of by its bytes.
void PrintTo (const RecordCase& c, std::ostream* os) { *os << c.name; }

// The values sit behind one shared_ptr that both lambdas share, so the case does not copy them;
// PluginList, for example, is 3 588 004 bytes.
template <typename Record>
RecordCase recordCase (std::string name, std::shared_ptr<const Record> values, Bytes expected)
{
    return { std::move (name), std::move (expected),
             [values] { return encodeRecord (*values); },
             [values] (const Bytes& bytes)
             {
                 // Kept off the stack, since the largest record is over 3.5 million bytes.
                 auto decoded = std::make_unique<Record>();
                 // Fails when decodeRecord rejects the bytes or when operator== finds any
                 // difference from the values.
                 return decodeRecord (bytes.data(), bytes.size(), *decoded) && *decoded == *values;
             } };
}

template <typename Record>
RecordCase recordCase (std::string name, const Record& values, Bytes expected)
{
    // Moves a record given by value into a shared_ptr for the overload above.
    return recordCase (std::move (name), std::make_shared<const Record> (values), std::move (expected));
}

// A state block is a channel, slot and size head followed by size state bytes; decoding must give
// the same channel and slot, a size equal to the state's length, and a span equal to the state
// byte for byte.
template <StateBlockHead Head>
RecordCase stateCase (std::string name, Head head, Bytes state, Bytes expected)
{
    return { std::move (name), std::move (expected),
             [head, state] { return encodeStateBlock (head, state); },
             [head, state] (const Bytes& bytes)
             {
                 Head decoded;
                 std::span<const std::uint8_t> decodedState;
                 return decodeStateBlock (bytes.data(), bytes.size(), decoded, decodedState)
                     && decoded.channel == head.channel && decoded.slot == head.slot
                     && decoded.size == state.size()
                     && Bytes (decodedState.begin(), decodedState.end()) == state;
             } };
}

// Returns an empty string when the bytes match; otherwise it names the size mismatch or the first
// differing index, so a failure on a multi-megabyte record stays one short line.
std::string firstDifference (const Bytes& expected, const Bytes& actual)
{
    if (expected.size() != actual.size())
        return "size " + std::to_string (actual.size()) + ", expected " + std::to_string (expected.size());

    for (std::size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != actual[i])
            return "byte " + std::to_string (i) + " is " + std::to_string (actual[i])
                 + ", expected " + std::to_string (expected[i]);

    return {};
}

std::shared_ptr<const MixerStatePayload> mixerStateValues()
{
    auto m = std::make_shared<MixerStatePayload>();
    // 64 gives 40 00 00 00, 44100 = 0xAC44 gives 44 ac 00 00, and 512 gives 00 02 00 00, the first
    // words of the expected bytes.
    m->numChannels = 64;
    m->sampleRate = 44100;
    m->blockSize = 512;
    m->cpuLoad = 0.5f;
    m->memoryMB = 256.0f;
    m->processTimeUs = 1000.0f;
    m->activeChannels = 2;
    m->anySolo = 1;

    // Channel 1 sets fields spread over its 616-byte entry from offset 36, and two of its slots,
    // each 68 bytes long, from 36 + 72.
    auto& first = m->channels[0];
    first.channel = 1;
    first.name = "Kick";
    first.inputGainDb = -6.0f;
    first.pan = -1.0f;
    first.mute = 1;
    first.fxBypass = 1;
    first.active = 1;
    first.inR = 1;
    first.outR = -1;
    first.latencySamples = 64;
    first.slots[0].bypass = 1;
    first.slots[0].sidechainSource = 3;
    first.slots[0].pluginName = "Comp";
    // A non-ASCII name, so the expected bytes check that text is written as its UTF-8 bytes.
    first.slots[7].pluginName = "게인";

    // The last channel, checked at 36 + 63 × 616 = 38 844, shows that the array runs to the end of
    // the record.
    m->channels[63].channel = 64;
    m->channels[63].active = 1;
    return m;
}

std::shared_ptr<const PluginListPayload> pluginListValues()
{
    auto list = std::make_shared<PluginListPayload>();
    // numPlugins is 2, but entry 2999 is also set and expected, so all 3000 entries are encoded
    // whatever the count: 4 + 3000 × 1196 = 3 588 004 bytes.
    list->numPlugins = 2;

    auto& gain = list->entries[0];
    gain.fileOrIdentifier = "/Library/Audio/Plug-Ins/VST3/Gain.vst3";
    gain.name = "Gain";
    gain.manufacturerName = "Tovi";
    gain.category = "Fx";
    gain.uniqueId = 0x12345678;
    // Expected as 0d f0 ad 0b, right after the unique id's 78 56 34 12.
    gain.deprecatedUid = 0x0badf00d;

    auto& synth = list->entries[1];
    synth.name = "Synth";
    synth.uniqueId = 1;
    // For this entry the expected bytes put the format at entry offset 1192 and isInstrument at
    // 1193, both 01.
    synth.format = PluginFormatCode::AudioUnit;
    synth.isInstrument = 1;

    list->entries[2999].format = PluginFormatCode::Other;
    return list;
}

std::shared_ptr<const PluginParamListPayload> paramListValues()
{
    auto p = std::make_shared<PluginParamListPayload>();
    p->channel = 1;
    // Only two params are counted, but params[511], the last of 512 entries of 100 bytes from
    // offset 1100, is set too: 1100 + 512 × 100 = 52 300 bytes.
    p->numParams = 2;
    p->pluginName = "Gain";
    p->pluginIdentifier = "VST3-Gain";
    // 0.125f is 0x3E000000, written 00 00 00 3e at 1100 + 68.
    p->params[0] = { .index = 0, .name = "gain", .value = 0.125f, .defaultValue = 0.125f, .minValue = 0.0f, .maxValue = 1.0f, .label = "dB" };
    p->params[1] = { .index = 1, .name = "mix", .value = 1.0f, .defaultValue = 0.5f, .minValue = 0.0f, .maxValue = 1.0f, .label = "%" };
    p->params[511].index = 511;
    return p;
}

std::shared_ptr<const PluginPresetListPayload> presetListValues()
{
    auto p = std::make_shared<PluginPresetListPayload>();
    p->channel = 2;
    p->slot = 1;
    // presets[127] is the last of 128 entries of 68 bytes from offset 76: 76 + 128 × 68 = 8780
    // bytes.
    p->numPresets = 1;
    p->pluginName = "Gain";
    p->presets[0] = { .index = 0, .name = "Default" };
    p->presets[127] = { .index = 127, .name = "Last" };
    return p;
}

std::shared_ptr<const Vst3ListPayload> vst3ListValues()
{
    auto list = std::make_shared<Vst3ListPayload>();
    list->count = 2;
    // At entry offset 256 the eight size bytes come low byte first (08 07 … 01), then the 16 md5
    // bytes in their given order, for 280 bytes per entry.
    list->entries[0] = { .fileName = "Gain.vst3", .totalSize = 0x0102030405060708,
                         .md5 = { 0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e } };
    // 65 537 is 0x10001, so the size reads 01 00 01 00 00 00 00 00.
    list->entries[1] = { .fileName = "게인.vst3", .totalSize = 65'537 };
    // 512 entries of 280 bytes after a 4-byte count: 4 + 512 × 280 = 143 364.
    list->entries[511].totalSize = 1;
    return list;
}

std::vector<RecordCase> recordCases()
{
    std::vector<RecordCase> cases;

    // Handshake, session and mixer.
    cases.push_back (recordCase ("Hello",
        HelloPayload { .clientName = "Studio A", .schemaVersion = 1, .capabilities = 0xFFFF, .wireHeaderSize = 40 },
        zeroFilled (112, { textAt (0, "Studio A"), hexAt (80, "01000000 ffff0000 28000000") })));

    // From offset 4, low byte first: 48000 = 0xBB80, 256, 0.25f = 0x3E800000 and 2.5f =
    // 0x40200000; the first four bytes stay zero.
    cases.push_back (recordCase ("SessionInfo",
        SessionInfoPayload { .sampleRate = 48000, .blockSize = 256, .cpuLoad = 0.25f, .bufferMs = 2.5f,
                             .serverName = "studio-mac", .schemaVersion = 1, .wireHeaderSize = 40 },
        zeroFilled (116, { hexAt (4, "80bb0000 00010000 0000803e 00002040"),
                           textAt (20, "studio-mac"),
                           hexAt (84, "01000000 00000000 28000000") })));

    // A 36-byte head, then 64 channels of 616 bytes: 36 + 64 × 616 = 39 460 bytes.
    cases.push_back (recordCase ("MixerState", mixerStateValues(),
        zeroFilled (39'460, {
            hexAt (0, "40000000 44ac0000 00020000 0000003f 00008043 00000000 00007a44 02000000 01 00 0000"),
            // channel 1 at 36
            hexAt (36, "01000000"), textAt (40, "Kick"),
            hexAt (36 + 36, "0000c0c0 00000000 000080bf 01 00 01 01 00000000 01000000 00000000 ffffffff 40000000"),
            // its slot 0 at 36 + 72, slot 7 at 36 + 72 + 7 * 68
            hexAt (36 + 72, "01 03 0000"), textAt (36 + 72 + 4, "Comp"),
            hexAt (36 + 72 + 7 * 68 + 4, "eab28c ec9db8"),
            // channel 64 at 36 + 63 * 616
            hexAt (36 + 63 * 616, "40000000"), hexAt (36 + 63 * 616 + 51, "01") })));

    // -100.0f is 0xC2C80000, written 00 00 c8 c2; then come 3.0 and 0.5, four single bytes of
    // which solo is the second, and the name at 20.
    cases.push_back (recordCase ("ChannelUpdate",
        ChannelUpdatePayload { .channel = 5, .inputGainDb = -100.0f, .outputGainDb = 3.0f, .pan = 0.5f, .solo = 1, .name = "Vox" },
        zeroFilled (52, { hexAt (0, "05000000 0000c8c2 00004040 0000003f 00 01 00 00"), textAt (20, "Vox") })));

    cases.push_back (recordCase ("ChannelBypass", ChannelBypassPayload { .channel = 64, .bypass = 2 },
                                 fromHex ("40000000 02000000")));

    // -1 as a signed 32-bit value is ff ff ff ff; 2000 is 0x7D0 and 3063 is 0xBF7.
    cases.push_back (recordCase ("RoutingUpdate",
        RoutingUpdatePayload { .channel = 3, .inL = 4, .inR = -1, .outL = 2000, .outR = 3063 },
        fromHex ("03000000 04000000 ffffffff d0070000 f70b0000")));

    cases.push_back (recordCase ("ParamChange",
        ParamChangePayload { .channel = 2, .slot = 7, .paramIndex = 12, .value = 0.75f },
        fromHex ("02000000 07000000 0c000000 0000403f")));

    // A paramIndex of -1 is encoded and decoded like any other value.
    cases.push_back (recordCase ("PluginParamChange",
        PluginParamChangePayload { .channel = 64, .slot = 0, .paramIndex = -1, .value = 1.0f },
        fromHex ("40000000 00000000 ffffffff 0000803f")));

    cases.push_back (recordCase ("AudioStreamRequest", AudioStreamRequestPayload { .channel = 9 }, fromHex ("09000000")));
    // A plain u32 is stored low byte first: 0xDEADBEEF gives ef be ad de.
    cases.push_back (recordCase ("Reserved0600", Reserved0600Payload { .value = 0xDEADBEEF }, fromHex ("efbeadde")));

    // Single-byte fields: the counts 10 and 4, then the ten loads; the rest of the 36 bytes stay
    // zero.
    cases.push_back (recordCase ("WorkerLoad",
        WorkerLoadPayload { .coreCount = 10, .perfCoreCount = 4, .load = { 90, 80, 70, 60, 50, 40, 30, 20, 10, 5 } },
        zeroFilled (36, { hexAt (0, "0a 04 5a 50 46 3c 32 28 1e 14 0a 05") })));

    // Plug-ins.
    cases.push_back (recordCase ("PluginList", pluginListValues(),
        zeroFilled (3'588'004, {
            hexAt (0, "02000000"),
            // entry 0 at 4
            textAt (4, "/Library/Audio/Plug-Ins/VST3/Gain.vst3"),
            textAt (4 + 1024, "Gain"), textAt (4 + 1088, "Tovi"), textAt (4 + 1152, "Fx"),
            hexAt (4 + 1184, "78563412 0df0ad0b 00 00 0000"),
            // entry 1 at 4 + 1196
            textAt (4 + 1196 + 1024, "Synth"),
            hexAt (4 + 1196 + 1184, "01000000 00000000 01 01"),
            // entry 2999, the last
            hexAt (4 + 2999 * 1196 + 1192, "02") })));

    // The identifier takes 1024 bytes from offset 8, so uniqueId lands at 1032 in a 1036-byte
    // record.
    cases.push_back (recordCase ("PluginLoad",
        PluginLoadPayload { .channel = 1, .slot = 7, .fileOrIdentifier = "VST3-Gain-abcdef", .uniqueId = 0xCAFEBABE },
        zeroFilled (1036, { hexAt (0, "01000000 07000000"), textAt (8, "VST3-Gain-abcdef"), hexAt (1032, "bebafeca") })));

    cases.push_back (recordCase ("PluginUnload", PluginUnloadPayload { .channel = 64, .slot = 0 }, fromHex ("40000000 00000000")));
    cases.push_back (recordCase ("PluginParamRequest", PluginParamRequestPayload { .channel = 3, .slot = 2 }, fromHex ("03000000 02000000")));
    cases.push_back (recordCase ("PluginPresetRequest", PluginPresetRequestPayload { .channel = 4, .slot = 5 }, fromHex ("04000000 05000000")));

    cases.push_back (recordCase ("PluginPresetLoad",
        PluginPresetLoadPayload { .channel = 2, .slot = 1, .presetIndex = 17 },
        fromHex ("02000000 01000000 11000000")));

    cases.push_back (recordCase ("PluginMove",
        PluginMovePayload { .srcChannel = 1, .srcSlot = 2, .dstChannel = 3, .dstSlot = 4 },
        fromHex ("01000000 02000000 03000000 04000000")));

    cases.push_back (recordCase ("PluginCopy",
        PluginCopyPayload { .srcChannel = 64, .srcSlot = 7, .dstChannel = 1, .dstSlot = 0 },
        fromHex ("40000000 07000000 01000000 00000000")));

    cases.push_back (recordCase ("FxChainCopy", FxChainCopyPayload { .srcChannel = 10, .dstChannel = 20 }, fromHex ("0a000000 14000000")));
    cases.push_back (recordCase ("ChannelSwap", ChannelSwapPayload { .channelA = 1, .channelB = 64 }, fromHex ("01000000 40000000")));
    cases.push_back (recordCase ("ChannelMove", ChannelMovePayload { .srcChannel = 33, .dstChannel = 2 }, fromHex ("21000000 02000000")));

    // The one-byte state is followed by three zero bytes, for 12 bytes in all.
    cases.push_back (recordCase ("PluginSlotState",
        PluginSlotStatePayload { .channel = 6, .slot = 3, .state = 1 },
        fromHex ("06000000 03000000 01 000000")));

    cases.push_back (recordCase ("PluginSidechain",
        PluginSidechainPayload { .channel = 7, .slot = 1, .sidechainSource = 12 },
        fromHex ("07000000 01000000 0c 000000")));

    // The size word, 05 00 00 00, equals the five state bytes; the head passed in leaves its size
    // unset.
    cases.push_back (stateCase ("PluginStateSet", PluginStateSetPayload { .channel = 4, .slot = 6 },
                                fromHex ("deadbeef01"),
                                fromHex ("04000000 06000000 05000000 deadbeef01")));

    cases.push_back (recordCase ("PluginLoadAck",
        PluginLoadAckPayload { .channel = 3, .slot = 2, .success = 0, .pluginName = "Gain", .errorMessage = "Plugin not found" },
        zeroFilled (204, { hexAt (0, "03000000 02000000 00 000000"), textAt (12, "Gain"), textAt (76, "Plugin not found") })));

    cases.push_back (recordCase ("PluginParamList", paramListValues(),
        zeroFilled (52'300, {
            hexAt (0, "01000000 00000000 02000000"), textAt (12, "Gain"), textAt (76, "VST3-Gain"),
            // params[0] at 1100
            hexAt (1100, "00000000"), textAt (1100 + 4, "gain"),
            hexAt (1100 + 68, "0000003e 0000003e 00000000 0000803f"), textAt (1100 + 84, "dB"),
            // params[1] at 1100 + 100
            hexAt (1200, "01000000"), textAt (1200 + 4, "mix"),
            hexAt (1200 + 68, "0000803f 0000003f 00000000 0000803f"), textAt (1200 + 84, "%"),
            // params[511], the last
            hexAt (1100 + 511 * 100, "ff010000") })));

    cases.push_back (recordCase ("PluginPresetList", presetListValues(),
        zeroFilled (8780, {
            hexAt (0, "02000000 01000000 01000000"), textAt (12, "Gain"),
            hexAt (76, "00000000"), textAt (76 + 4, "Default"),
            hexAt (76 + 127 * 68, "7f000000"), textAt (76 + 127 * 68 + 4, "Last") })));

    cases.push_back (stateCase ("PluginState", PluginStatePayload { .channel = 1, .slot = 0 },
                                fromHex ("616263"),
                                fromHex ("01000000 00000000 03000000 616263")));

    // Server control, scans and dialogs.
    cases.push_back (recordCase ("ServerControl", ServerControlPayload { .action = ServerControlAction::LiveMode },
                                 fromHex ("05 000000")));

    cases.push_back (recordCase ("ServerControlState",
        ServerControlStatePayload { .action = ServerControlAction::AudioConfig, .success = 1, .message = "Audio device updated" },
        zeroFilled (132, { hexAt (0, "04 01 0000"), textAt (4, "Audio device updated") })));

    // Only sampleRate and blockSize are set, at 4232 and 4236; 96000 is 0x17700, written 00 77 01
    // 00.
    cases.push_back (recordCase ("ServerAudioInfo",
        ServerAudioInfoPayload { .sampleRate = 96000, .blockSize = 1024 },
        zeroFilled (4624, { hexAt (4232, "00770100 00040000") })));

    // A sampleRate of 0 still round-trips; the 256 bytes before it stay zero.
    cases.push_back (recordCase ("ServerAudioDeviceChange",
        ServerAudioDeviceChangePayload { .sampleRate = 0, .blockSize = 256 },
        zeroFilled (264, { hexAt (256, "00000000 00010000") })));

    // The phase is a single byte at offset 72, followed by three zero bytes.
    cases.push_back (recordCase ("RemoteScanProgress",
        RemoteScanProgressPayload { .current = 3, .total = 120, .name = "Gain.vst3", .phase = RemoteScanPhase::ShellFilePass },
        zeroFilled (76, { hexAt (0, "03000000 78000000"), textAt (8, "Gain.vst3"), hexAt (72, "01 000000") })));

    cases.push_back (recordCase ("RemoteScanResult",
        RemoteScanResultPayload { .totalPlugins = 118, .failedCount = 2, .cancelled = 1 },
        fromHex ("76000000 02000000 01 000000")));

    cases.push_back (recordCase ("RemoteScanFailure",
        RemoteScanFailurePayload { .pluginName = "Broken", .pluginPath = "/Library/Audio/Plug-Ins/VST3/Broken.vst3", .message = "Timed out" },
        zeroFilled (580, { textAt (0, "Broken"), textAt (64, "/Library/Audio/Plug-Ins/VST3/Broken.vst3"), textAt (324, "Timed out") })));

    // Two buttons of 64 bytes each from offset 648; the first holds a non-ASCII label, checked as
    // its UTF-8 bytes.
    cases.push_back (recordCase ("ServerDialog",
        ServerDialogPayload { .dialogId = 7, .dialogType = DialogType::Question, .buttonCount = 2,
                              .title = "Shell plug-ins", .message = "Scan 3 shell files?", .buttons = { "스캔", "Skip" } },
        zeroFilled (840, { hexAt (0, "07000000 02 02 0000"), textAt (8, "Shell plug-ins"), textAt (136, "Scan 3 shell files?"),
                           hexAt (648, "ec8aa4 ecba94"), textAt (648 + 64, "Skip") })));

    cases.push_back (recordCase ("ServerDialogResponse",
        ServerDialogResponsePayload { .dialogId = 7, .buttonIndex = 1 },
        fromHex ("07000000 01000000")));

    // The VST3 folder.
    cases.push_back (recordCase ("Vst3List", vst3ListValues(),
        zeroFilled (143'364, {
            hexAt (0, "02000000"),
            // entry 0 at 4
            textAt (4, "Gain.vst3"),
            hexAt (4 + 256, "08070605 04030201 d41d8cd9 8f00b204 e9800998 ecf8427e"),
            // entry 1 at 4 + 280
            hexAt (4 + 280, "eab28c ec9db8"), textAt (4 + 280 + 6, ".vst3"),
            hexAt (4 + 280 + 256, "01000100 00000000"),
            // entry 511, the last
            hexAt (4 + 511 * 280 + 256, "01") })));

    // relativePath is filled with 'a' to all 256 bytes, so the encoding has no terminator and
    // decoding must still give back the same path.
    Vst3FileRequestPayload fullPath;
    fullPath.relativePath.fill ('a');
    cases.push_back (recordCase ("Vst3FileRequestWithoutTerminator", fullPath, Bytes (256, 'a')));

    cases.push_back (recordCase ("Vst3FileChunkHeader",
        Vst3FileChunkHeader { .relativePath = "Gain.vst3/Contents/x86_64-linux/Gain.so", .fileSize = 65'537,
                              .offset = 65'536, .length = 1, .isLast = 1 },
        zeroFilled (276, { textAt (0, "Gain.vst3/Contents/x86_64-linux/Gain.so"),
                           hexAt (256, "01000100 00000000 00000100 01000000 01 000000") })));

    // A default-constructed record does not encode as all zeros: its third word encodes as 1.
    cases.push_back (recordCase ("Vst3FileError", Vst3FileErrorPayload {}, fromHex ("00000000 00000000 01000000")));

    return cases;
}

// A value-parameterised fixture with no state of its own; each case supplies its bytes and
// functions.
class RecordBytes : public ::testing::TestWithParam<RecordCase>
{
};

} // namespace

TEST_P (RecordBytes, EncodeGivesTheTableBytesAndDecodeGivesBackTheValues)
{
    const auto& c = GetParam();

    // firstDifference returns an empty string on a match, so a failure message names the first
    // wrong byte.
    EXPECT_EQ (firstDifference (c.expected, c.encode()), "");
    // Decodes the expected bytes, not the encoder's output, so the decoder is checked even when
    // encoding fails.
    EXPECT_TRUE (c.decodesToValues (c.expected));
}

// Each instance takes its case's name, so a failure shows as, for example,
// AllRecords/RecordBytes.EncodeGivesTheTableBytesAndDecodeGivesBackTheValues/Hello.
INSTANTIATE_TEST_SUITE_P (AllRecords, RecordBytes, ::testing::ValuesIn (recordCases()),
                          [] (const ::testing::TestParamInfo<RecordCase>& param) { return param.param.name; });

/*
 * Checks the satellite control codec in both directions: fixed-layout request datagrams are
 * decoded into records, or refused when short or out of range, and replies are encoded byte for
 * byte. Expected replies are built by zeroFilled from a total length and hex or text pieces at
 * byte offsets, so every byte not named must be zero. The accepted format range and rate
 * formatting are checked as plain functions.
 */
#include "engine/SatControlCodec.h"
#include "tests/unit/net/WireBytes.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using tovi::test::Bytes;
using tovi::test::fromHex;
using tovi::test::hexAt;
using tovi::test::textAt;
using tovi::test::zeroFilled;

// Fills only the fields the list reply is checked against, plus a format name and a path built
// from the name.
juce::PluginDescription describe (const juce::String& name, const juce::String& version, int uniqueId)
{
    juce::PluginDescription description;
    description.name = name;
    description.version = version;
    description.uniqueId = uniqueId;
    description.pluginFormatName = "VST3";
    description.fileOrIdentifier = "/plugins/" + name + ".vst3";
    return description;
}

//==============================================================================
TEST (SatControlCodec, ParamSetFieldsStartAtByteOne)
{
    // A one-byte tag is followed by four-byte little-endian fields, channel 5, slot 3 and index 7,
    // then the float value, 0.5 by the expectation.
    const auto bytes = fromHex ("32 05000000 03000000 07000000 0000003f");
    const auto record = SatControlCodec::decodeParamSet (bytes.data(), bytes.size());

    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->channel, 5u);
    EXPECT_EQ (record->slot, 3u);
    EXPECT_EQ (record->paramIndex, 7);
    EXPECT_EQ (record->value, 0.5f);
}

TEST (SatControlCodec, ParamSetIndexFromTwoToTheThirtyFirstReadsNegative)
{
    // An index with its top bit set is read as a signed int and comes out negative; the extra
    // trailing byte shows a longer datagram still decodes.
    const auto bytes = fromHex ("32 01000000 00000000 00000080 0000803f 99");
    const auto record = SatControlCodec::decodeParamSet (bytes.data(), bytes.size());

    ASSERT_TRUE (record.has_value());
    EXPECT_LT (record->paramIndex, 0);
}

TEST (SatControlCodec, ConfigSetSkipsItsReservedBytes)
{
    // The three bytes after the tag are skipped even when set, so the rate is read from byte 4 and
    // the block size from byte 8.
    const auto bytes = fromHex ("35 ffffff 80bb0000 00010000");
    const auto record = SatControlCodec::decodeConfigSet (bytes.data(), bytes.size());

    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->sampleRate, 48000u);
    EXPECT_EQ (record->blockSize, 256);
    EXPECT_TRUE (SatControlCodec::isAcceptedFormat (*record));
}

TEST (SatControlCodec, StripSetFields)
{
    // After the tag and three reserved bytes come the channel, three floats and four one-byte
    // flags; flag bytes are kept as given, so a fxBypass byte of 5 stays 5.
    const auto bytes = fromHex ("37 000000 02000000 0000c0bf 00002040 000080be 01 00 05 00");
    const auto record = SatControlCodec::decodeStripSet (bytes.data(), bytes.size());

    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->channel, 2u);
    EXPECT_EQ (record->inputGainDb, -1.5f);
    EXPECT_EQ (record->outputGainDb, 2.5f);
    EXPECT_EQ (record->pan, -0.25f);
    EXPECT_EQ (record->mute, 1);
    EXPECT_EQ (record->soloed, 0);
    EXPECT_EQ (record->fxBypass, 5);
}

struct RejectedCase
{
    const char* what;
    const char* hex;
};

// Minimum lengths are 17 bytes for a param set, 12 for a config set and 24 for a strip set, each
// length case here one byte short; channels outside 1 to 64, slot 8, a zero rate and a block size
// of 0 or -1 are refused.
TEST (SatControlCodec, RejectsShortAndOutOfRangeRequests)
{
    const RejectedCase paramCases[] = {
        { "16 bytes", "32 01000000 00000000 00000000 000000" },
        { "channel 0", "32 00000000 00000000 00000000 0000003f" },
        { "channel 65", "32 41000000 00000000 00000000 0000003f" },
        { "slot 8", "32 01000000 08000000 00000000 0000003f" },
    };
    const RejectedCase configCases[] = {
        { "11 bytes", "35 000000 80bb0000 000100" },
        { "rate 0", "35 000000 00000000 00010000" },
        { "block 0", "35 000000 80bb0000 00000000" },
        { "block -1", "35 000000 80bb0000 ffffffff" },
    };
    const RejectedCase stripCases[] = {
        { "23 bytes", "37 000000 01000000 00000000 00000000 00000000 00 00 00" },
        { "channel 0", "37 000000 00000000 00000000 00000000 00000000 00 00 00 00" },
        { "channel 65", "37 000000 41000000 00000000 00000000 00000000 00 00 00 00" },
    };

    for (const auto& c : paramCases)
    {
        const auto bytes = fromHex (c.hex);
        EXPECT_FALSE (SatControlCodec::decodeParamSet (bytes.data(), bytes.size()).has_value()) << c.what;
    }

    for (const auto& c : configCases)
    {
        const auto bytes = fromHex (c.hex);
        EXPECT_FALSE (SatControlCodec::decodeConfigSet (bytes.data(), bytes.size()).has_value()) << c.what;
    }

    for (const auto& c : stripCases)
    {
        const auto bytes = fromHex (c.hex);
        EXPECT_FALSE (SatControlCodec::decodeStripSet (bytes.data(), bytes.size()).has_value()) << c.what;
    }
}

TEST (SatControlCodec, AcceptedFormatsFromAPeer)
{
    struct Case
    {
        uint32_t rate;
        int32_t block;
        bool accepted;
    };

    // Rates from 8000 to 384000 Hz and blocks from 1 to 2048 samples are accepted with both ends
    // included; one past either end is refused.
    const Case cases[] = {
        { 8000, 1, true },       { 384000, 2048, true }, { 44100, 512, true },
        { 7999, 512, false },    { 384001, 512, false }, { 48000, 2049, false },
        { 48000, 4096, false },
    };

    for (const auto& c : cases)
    {
        SatConfigSet config;
        config.sampleRate = c.rate;
        config.blockSize = c.block;
        EXPECT_EQ (SatControlCodec::isAcceptedFormat (config), c.accepted) << c.rate << "/" << c.block;
    }
}

//==============================================================================
TEST (SatControlCodec, PluginListReplyBytes)
{
    juce::Array<juce::PluginDescription> types;
    types.add (describe ("Comp", "1.0.2", -12345));
    types.add (describe (juce::String::repeatedString ("a", 200), "2", 42));

    // 16 GiB and 1023 MiB: the GiB figure is truncated.
    const SatMachineInfo machine { 8, (16ull << 30) + (1023ull << 20), "14.2" };
    const auto reply = SatControlCodec::encodePluginListReply (types, machine);

    // The head is 57 bytes and each entry 224: name at +0, version at +128 and the unique ID as
    // decimal text at +160. The second entry starts at 57 + 224 = 281, and its 200-character name
    // is cut to 127 characters followed by zero bytes.
    const Bytes expected = zeroFilled (57 + 2 * 224,
                                       {
                                           hexAt (0, "31 02000000 08 00 1000"),
                                           textAt (9, "Mac OSX 14.2"),
                                           textAt (57, "Comp"),
                                           textAt (57 + 128, "1.0.2"),
                                           textAt (57 + 160, "-12345"),
                                           textAt (281, std::string (127, 'a')),
                                           textAt (281 + 128, "2"),
                                           textAt (281 + 160, "42"),
                                       });

    EXPECT_EQ (reply, expected);
}

TEST (SatControlCodec, EmptyCatalogueGivesTheHeadAlone)
{
    // An empty catalogue gives the 57-byte head alone; a first machine figure of 300 is written as
    // ff, and 1 MiB of memory as zero whole GiB.
    const SatMachineInfo machine { 300, 1ull << 20, "6.1.0" };
    const auto reply = SatControlCodec::encodePluginListReply ({}, machine);

    EXPECT_EQ (reply, zeroFilled (57, { hexAt (0, "31 00000000 ff 00 0000"), textAt (9, "Mac OSX 6.1.0") }));
}

TEST (SatControlCodec, PluginListIsCutToWhatFitsOneDatagram)
{
    juce::Array<juce::PluginDescription> types;

    for (int i = 0; i < 600; ++i)
        types.add (describe ("P" + juce::String (i), "1", i));

    // Only 292 entries fit, as 57 + 292 * 224 = 65465 bytes while a 293rd would make 65689; the
    // count field holds 292 and the last entry is the type made at i = 291.
    const auto reply = SatControlCodec::encodePluginListReply (types, { 4, 8ull << 30, "x" });

    ASSERT_EQ (reply.size(), 65465u);
    EXPECT_EQ (Bytes (reply.begin(), reply.begin() + 5), fromHex ("31 24010000"));
    // The last entry is the 292nd type of the catalogue.
    EXPECT_EQ (Bytes (reply.begin() + 57 + 291 * 224, reply.begin() + 57 + 291 * 224 + 5), fromHex ("50 32 39 31 00"));
}

//==============================================================================
TEST (SatControlCodec, StatsReplyBytes)
{
    // Three worker loads with one performance core: the 48-byte reply carries the core count at
    // byte 1, the performance count at byte 2, the load float from byte 4 and one byte per worker
    // load from byte 16.
    SatStatsFigures figures;
    figures.dspLoad = 0.25f;
    figures.residentKb = 2048u * 1024u + 1000u;
    figures.sampleRate = 32768.0;
    figures.blockSize = 512;
    figures.workerLoads = AudioWorkerLoadSampler::Loads { { 10, 20, 30 }, 1 };

    const auto reply = SatControlCodec::encodeStatsReply (figures);

    EXPECT_EQ (Bytes (reply.begin(), reply.end()),
               zeroFilled (48, { hexAt (0, "34 03 01 00 0000803e 00000045 00247445 0a 14 1e") }));
}

TEST (SatControlCodec, StatsReplyWithoutSamplerOrFormat)
{
    // With no worker loads and a zero rate, both counts are zero and only the load value is
    // written; nothing shows for the block size although it is set.
    SatStatsFigures figures;
    figures.dspLoad = 0.75f;
    figures.sampleRate = 0.0;
    figures.blockSize = 512;

    const auto reply = SatControlCodec::encodeStatsReply (figures);

    EXPECT_EQ (Bytes (reply.begin(), reply.end()), zeroFilled (48, { hexAt (0, "34 00 00 00 0000403f") }));
}

TEST (SatControlCodec, StatsReplyCoreCounts)
{
    struct Case
    {
        size_t numLoads;
        int perfCores;
        uint8_t coreCount;
        uint8_t perfCount;
    };

    // The core count is capped at 32, the load bytes that fit from byte 16 to byte 48; the
    // performance count is capped at 32 here too, and a negative figure becomes 0.
    const Case cases[] = { { 40, 50, 32, 32 }, { 40, -1, 32, 0 }, { 4, 0, 4, 0 }, { 4, 2, 4, 2 } };

    for (const auto& c : cases)
    {
        SatStatsFigures figures;
        figures.workerLoads = AudioWorkerLoadSampler::Loads { std::vector<uint8_t> (c.numLoads, 7), c.perfCores };
        const auto reply = SatControlCodec::encodeStatsReply (figures);

        EXPECT_EQ (reply[1], c.coreCount) << c.numLoads << " loads, " << c.perfCores;
        EXPECT_EQ (reply[2], c.perfCount) << c.numLoads << " loads, " << c.perfCores;
        // The last load byte sits at 16 + count - 1; with fewer than 32 cores the byte after it
        // must be zero, while with 32 it would fall past the end of the reply.
        EXPECT_EQ (reply[16 + c.coreCount - 1], 7);

        if (c.coreCount < 32)
        {
            EXPECT_EQ (reply[16 + c.coreCount], 0);
        }
    }
}

TEST (SatControlCodec, RateText)
{
    // Whole rates print with no decimals, 44100.5 keeps its fraction, 123456.7 rounds to 123457
    // and 1000000 becomes 1e+06: at most six significant digits, as the cases show.
    const std::pair<double, const char*> cases[] = {
        { 48000.0, "48000" },    { 44100.0, "44100" }, { 44100.5, "44100.5" },
        { 123456.7, "123457" }, { 1000000.0, "1e+06" }, { 8000.0, "8000" },
    };

    for (const auto& [rate, text] : cases)
        EXPECT_EQ (SatControlCodec::formatRate (rate), juce::String (text)) << rate;
}

} // namespace

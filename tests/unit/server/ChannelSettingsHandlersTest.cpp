// The five strip setters and the mixer state that reports them, checked
// through the mixer state's bytes.

#include "engine/EngineState.h"
#include "engine/ServerChannelStrip.h"
#include "server/ChannelSettingsHandlers.h"
#include "server/MixerStateReport.h"
#include "tests/unit/server/HandlerTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace
{

using namespace tovi::test;

// Whole encoded mixer state: a 36-byte head followed by one 616-byte record per channel, so 36 +
// 64 × 616 = 39 460.
constexpr size_t kMixerStateBytes = 39'460;
constexpr size_t kChannelsOffset = 36;
// Each channel record holds the number (4 bytes) and the name (32). Input gain, output gain and
// pan follow as floats (12). Bytes 48–51 are the flags: mute, solo, bypass, active. Bytes 52–67
// hold four routing codes, then come four bytes at 68, then eight 68-byte slots from 72. A slot's
// first byte is its state and its second is its sidechain.
constexpr size_t kChannelBytes = 616;

size_t channelOffset (int channel)
{
    // Channels are counted from 1; channel 3 starts at 36 + 2 × 616 = 1268.
    return kChannelsOffset + static_cast<size_t> (channel - 1) * kChannelBytes;
}

ToviNet::WireText<32> nameField (const std::vector<uint8_t>& bytes)
{
    ToviNet::WireText<32> field;
    // Copies at most the field's size, so a longer vector is cut; bytes past a shorter one keep
    // what the default-constructed field holds.
    std::memcpy (field.raw().data(), bytes.data(), std::min (bytes.size(), field.raw().size()));
    return field;
}

// Only the channel and the name are set and every other field keeps its default, so the bypass
// flag of an update built here goes out as 0.
ToviNet::ChannelUpdatePayload channelUpdate (uint32_t channel, const std::vector<uint8_t>& name = {})
{
    ToviNet::ChannelUpdatePayload update;
    update.channel = channel;
    update.name = nameField (name);
    return update;
}

class ChannelSettings : public testing::Test
{
protected:
    void SetUp() override
    {
        // Gives every strip a known name, "Ch 1" onward; the naming and reporting tests compare
        // against these.
        for (int i = 0; i < kMaxChannels; ++i)
            engine->strips_[static_cast<size_t> (i)]->name = "Ch " + juce::String (i + 1);
    }

    std::vector<uint8_t> mixerState (float dspLoad = 0.0f)
    {
        // Builds and encodes a fresh report on each call, so it shows every handler call made
        // before it.
        return ToviNet::encodeRecord (MixerStateReport::build (*engine, dspLoad));
    }

    std::vector<uint8_t> channelBytes (int channel, size_t offset, size_t count)
    {
        return slice (mixerState(), channelOffset (channel) + offset, count);
    }

    // strips_ is indexed from 0, channels from 1.
    ServerChannelStrip& strip (int channel) { return *engine->strips_[static_cast<size_t> (channel - 1)]; }

    // Declared before handlers because members are built in declaration order and handlers keeps a
    // reference to *engine.
    std::unique_ptr<EngineState> engine = std::make_unique<EngineState>();
    ChannelSettingsHandlers handlers { *engine };
};

TEST_F (ChannelSettings, AChannelUpdateIsReportedByteForByte)
{
    // Six name bytes, the last two forming one UTF-8 character; they come back unchanged and
    // padded with 26 zeros to 32.
    auto update = channelUpdate (3, textBytes ("Vox \xC3\xA9"));
    // Floats are reported little-endian: -6.0 is C0C00000, 1.5 is 3FC00000 and -0.25 is BE800000,
    // as in the expected bytes.
    update.inputGainDb = -6.0f;
    update.outputGainDb = 1.5f;
    update.pan = -0.25f;
    update.mute = 1;
    // Any non-zero solo counts: 7 is reported as the byte 01 and adds one to the solo count.
    update.solo = 7;
    handlers.channelUpdate (update);

    // The codes 10, -1, 2000 and 255 all lie in the accepted ranges; each is stored as a
    // little-endian int32, so -1 becomes FF FF FF FF.
    handlers.routingUpdate ({ 3, 10, -1, 2000, 255 });
    // Slot index 2 (counted from 0) gets state 5 in its first byte; the sidechain below lands in
    // slot 7's second byte as C8 = 200.
    handlers.pluginSlotState ({ 3, 2, 5, {} });
    handlers.pluginSidechain ({ 3, 7, 200, {} });

    const auto expected = joined ({
        hexBytes ("03 00 00 00"),
        hexBytes ("56 6F 78 20 C3 A9"), zeros (26),
        hexBytes ("00 00 C0 C0  00 00 C0 3F  00 00 80 BE"),
        hexBytes ("01 01 00 01"),
        hexBytes ("0A 00 00 00  FF FF FF FF  D0 07 00 00  FF 00 00 00"),
        hexBytes ("00 00 00 00"),
        zeros (68), zeros (68),
        hexBytes ("05 00 00 00"), zeros (64),
        zeros (68), zeros (68), zeros (68), zeros (68),
        hexBytes ("00 C8 00 00"), zeros (64),
    });

    const auto state = mixerState();
    // ASSERT rather than EXPECT, because a short state would make the slice below read past its
    // end.
    ASSERT_EQ (state.size(), kMixerStateBytes);
    EXPECT_EQ (slice (state, channelOffset (3), kChannelBytes), expected);
    EXPECT_EQ (strip (3).soloed.load(), true);
    EXPECT_EQ (engine->soloCount_.load(), 1);
}

TEST_F (ChannelSettings, TheHeadCarriesFormatLoadAndSolo)
{
    // 48 000 is 0xBB80 and 480 is 0x1E0; they appear as the head's second and third words.
    engine->currentSampleRate_ = 48000.0;
    engine->currentBlockSize_ = 480;

    auto solo = channelUpdate (1);
    solo.solo = 1;
    handlers.channelUpdate (solo);
    // An update without solo leaves channel 2 unsoloed, so the count stays at 1, which the head
    // also carries in byte 32.
    handlers.channelUpdate (channelUpdate (2));

    // Load 0.5 is the float 3F000000 in bytes 12–15. Bytes 24–27 come out as 5000.0, which is half
    // of the 10 000 µs that 480 samples last at 48 kHz.
    const auto state = mixerState (0.5f);

    EXPECT_EQ (slice (state, 0, 36), joined ({
        hexBytes ("40 00 00 00  80 BB 00 00  E0 01 00 00  00 00 00 3F"),
        slice (state, 16, 4), // resident memory: whatever the process holds
        hexBytes ("00 00 00 00  00 40 9C 45  00 00 00 00  01 00 00 00"),
    }));
    EXPECT_EQ (engine->soloCount_.load(), 1);
}

TEST_F (ChannelSettings, OverloadAndAZeroRate)
{
    engine->currentSampleRate_ = 0.0;

    const auto state = ToviNet::encodeRecord (MixerStateReport::build (*engine, 0.96f));

    // With a zero rate, both the rate word and the float at bytes 24–27 come out zero.
    EXPECT_EQ (slice (state, 4, 4), hexBytes ("00 00 00 00"));
    EXPECT_EQ (slice (state, 24, 4), hexBytes ("00 00 00 00"));
    // Load 0.96 sets byte 33, while the solo byte 32 stays 0.
    EXPECT_EQ (slice (state, 32, 4), hexBytes ("00 01 00 00"));
}

TEST_F (ChannelSettings, EveryChannelIsNumberedNamedAndActive)
{
    const auto state = mixerState();

    for (int channel = 1; channel <= kMaxChannels; ++channel)
    {
        const auto name = textBytes (("Ch " + std::to_string (channel)).c_str());
        const auto c = static_cast<uint8_t> (channel);
        // Default routing gives each channel two consecutive codes counted from 0, the same for
        // input and output. Channel 9 gets 16 and 17, and channel 64 reaches 126 and 127, which
        // still fit one byte.
        const auto routeIn = static_cast<uint8_t> (2 * (channel - 1));

        EXPECT_EQ (slice (state, channelOffset (channel), 4), (std::vector<uint8_t> { c, 0, 0, 0 }));
        // The name is followed by at least one zero byte.
        EXPECT_EQ (slice (state, channelOffset (channel) + 4, name.size() + 1), joined ({ name, zeros (1) }));
        // Byte 51 is 1 for every channel and is followed by the four default routing codes.
        EXPECT_EQ (slice (state, channelOffset (channel) + 51, 17),
                   joined ({ hexBytes ("01"),
                             std::vector<uint8_t> { routeIn, 0, 0, 0, static_cast<uint8_t> (routeIn + 1), 0, 0, 0,
                                                    routeIn, 0, 0, 0, static_cast<uint8_t> (routeIn + 1), 0, 0, 0 } }));
    }
}

TEST_F (ChannelSettings, NamesFromTheField)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> field;
        std::vector<uint8_t> reported; // the 32 bytes of the mixer state
    };

    // The field reports at most 31 bytes of text plus a zero, so a full field loses its last byte
    // and a two-byte character starting at byte 30 is dropped rather than split. Bytes that are
    // not UTF-8 are each taken as one character and reported re-encoded, so E9 becomes C3 A9.
    const std::vector<Case> cases {
        { "empty keeps the old name", {}, joined ({ textBytes ("Ch 5"), zeros (28) }) },
        { "blanks keep the old name", textBytes ("   "), joined ({ textBytes ("Ch 5"), zeros (28) }) },
        { "leading blank stays, trailing goes", textBytes (" Kick  "), joined ({ textBytes (" Kick"), zeros (27) }) },
        { "32 bytes without a zero are taken whole",
          textBytes ("abcdefghijklmnopqrstuvwxyz012345"),
          joined ({ textBytes ("abcdefghijklmnopqrstuvwxyz01234"), zeros (1) }) },
        { "UTF-8 is kept", textBytes ("\xEB\xB3\xB4\xEC\xBB\xAC"),
          joined ({ hexBytes ("EB B3 B4 EC BB AC"), zeros (26) }) },
        { "not UTF-8: one character per byte", textBytes ("Caf\xE9"),
          joined ({ hexBytes ("43 61 66 C3 A9"), zeros (27) }) },
        { "a character that does not fit whole is left out",
          joined ({ std::vector<uint8_t> (30, 'a'), hexBytes ("C3 A9") }),
          joined ({ std::vector<uint8_t> (30, 'a'), zeros (2) }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Reset before each case, because cases such as the trimmed one replace the name.
        strip (5).name = "Ch 5";
        handlers.channelUpdate (channelUpdate (5, c.field));
        EXPECT_EQ (channelBytes (5, 4, 32), c.reported);
    }
}

TEST_F (ChannelSettings, ChannelsAndSlotsOutOfRangeChangeNothing)
{
    const auto before = mixerState();

    // Every setter refuses channel 0, one past the last channel and the largest uint32, as it
    // refuses slot 8 below (slots run 0–7). A refused channel writes no routing log line, not even
    // a reject.
    for (uint32_t channel : { 0u, 65u, 0xFFFFFFFFu })
    {
        auto update = channelUpdate (channel, textBytes ("X"));
        update.mute = 1;
        update.solo = 1;
        update.inputGainDb = 3.0f;
        handlers.channelUpdate (update);
        handlers.routingUpdate ({ channel, 1, 1, 1, 1 });
        handlers.channelBypass (channel, true);
        handlers.pluginSlotState ({ channel, 0, 9, {} });
        handlers.pluginSidechain ({ channel, 0, 9, {} });
    }

    handlers.pluginSlotState ({ 1, 8, 9, {} });
    handlers.pluginSidechain ({ 1, 8, 9, {} });

    EXPECT_EQ (mixerState(), before);
    // The solo carried by the refused updates must not reach the count.
    EXPECT_EQ (engine->soloCount_.load(), 0);
    EXPECT_TRUE (serverLogLinesStartingWith ("[ROUTE-NET]").isEmpty());
}

TEST_F (ChannelSettings, BypassIsTheUpdatesFlagAndTheLastWriterWins)
{
    // Bypass is byte 50 of the channel record.
    handlers.channelBypass (4, true);
    EXPECT_EQ (channelBytes (4, 50, 1), hexBytes ("01"));

    // A channel update carries its own bypass flag, here 0, and overwrites the earlier bypass.
    handlers.channelUpdate (channelUpdate (4));
    EXPECT_EQ (channelBytes (4, 50, 1), hexBytes ("00"));

    handlers.channelBypass (4, true);
    handlers.channelBypass (4, false);
    EXPECT_EQ (channelBytes (4, 50, 1), hexBytes ("00"));
}

TEST_F (ChannelSettings, AcceptedRoutingCodesAreLoggedThenStored)
{
    // Channel 3 still holds its defaults 4 and 5, which the first log line shows as the old
    // values.
    handlers.routingUpdate ({ 3, 10, 11, 4, 5 });

    // Together with the refused codes in the next test, these mark the ends of the accepted
    // ranges: -1, 0–255, 2000–2063 and 3000–3063.
    const std::vector<std::array<int32_t, 4>> accepted {
        { -1, 255, 2000, 2063 },
        { 3000, 3063, -1, 0 },
        { 127, 128, 2032, 3001 },
    };

    for (const auto& codes : accepted)
        handlers.routingUpdate ({ 7, codes[0], codes[1], codes[2], codes[3] });

    // Each accepted update logs the old and new codes for all four places, so each line's old
    // values are the previous line's new ones.
    EXPECT_EQ (serverLogLinesStartingWith ("[ROUTE-NET]"),
               juce::StringArray ({ "[ROUTE-NET] ch=3 inL 4->10 inR 5->11 outL 4->4 outR 5->5",
                                    "[ROUTE-NET] ch=7 inL 12->-1 inR 13->255 outL 12->2000 outR 13->2063",
                                    "[ROUTE-NET] ch=7 inL -1->3000 inR 255->3063 outL 2000->-1 outR 2063->0",
                                    "[ROUTE-NET] ch=7 inL 3000->127 inR 3063->128 outL -1->2032 outR 0->3001" }));
    // The last update is the one stored: 127, 128, 2032 (0x7F0) and 3001 (0xBB9).
    EXPECT_EQ (channelBytes (7, 52, 16), hexBytes ("7F 00 00 00  80 00 00 00  F0 07 00 00  B9 0B 00 00"));
}

TEST_F (ChannelSettings, ARefusedCodeInAnyPlaceDiscardsTheWholeUpdate)
{
    const std::vector<int32_t> refused { -2, 256, 1999, 2064, 2999, 3064, std::numeric_limits<int32_t>::min() };
    juce::StringArray expectedLines;

    for (const auto code : refused)
        for (size_t position = 0; position < 4; ++position)
        {
            std::array<int32_t, 4> codes { 20, 21, 22, 23 };
            // One refused code at a time in each of the four places gives 7 × 4 = 28 updates, each
            // logged with all four codes as sent.
            codes[position] = code;
            handlers.routingUpdate ({ 9, codes[0], codes[1], codes[2], codes[3] });
            expectedLines.add ("[ROUTE-NET][REJECT] ch=9 invalid payload inL=" + juce::String (codes[0])
                               + " inR=" + juce::String (codes[1]) + " outL=" + juce::String (codes[2])
                               + " outR=" + juce::String (codes[3]));
        }

    EXPECT_EQ (serverLogLinesStartingWith ("[ROUTE-NET]"), expectedLines);
    // Nothing was stored, so channel 9 keeps its defaults 16 and 17.
    EXPECT_EQ (channelBytes (9, 52, 16), hexBytes ("10 00 00 00  11 00 00 00  10 00 00 00  11 00 00 00"));
}

TEST_F (ChannelSettings, SlotBytesAreStoredAsSent)
{
    // Slot bytes are not range-checked: 255 is stored and reported as FF.
    handlers.pluginSlotState ({ 2, 0, 255, {} });
    handlers.pluginSidechain ({ 2, 0, 64, {} });
    handlers.pluginSlotState ({ 2, 7, 1, {} });

    EXPECT_EQ (channelBytes (2, 72, 2), hexBytes ("FF 40"));
    // Slot 7 starts at 72 + 7 × 68 = 548; its sidechain byte was never set and stays 0.
    EXPECT_EQ (channelBytes (2, 72 + 7 * 68, 2), hexBytes ("01 00"));
    EXPECT_EQ (strip (2).slotState[0].load(), 255);
}

TEST_F (ChannelSettings, ASlotWithoutAnInstanceShowsItsRememberedName)
{
    {
        // slotName is written under the strip's pluginLock.
        const juce::ScopedLock lock (strip (6).pluginLock);
        strip (6).slotName[1] = "Remembered";
    }

    // Slot 1 has no plugin loaded, so it reports four zero bytes, then the remembered name, then
    // zeros up to 68.
    EXPECT_EQ (channelBytes (6, 72 + 68, 68), joined ({ zeros (4), textBytes ("Remembered"), zeros (54) }));
    EXPECT_EQ (channelBytes (6, 72, 68), zeros (68));
    EXPECT_EQ (slice (mixerState(), 28, 4), hexBytes ("00 00 00 00"));
}

} // namespace

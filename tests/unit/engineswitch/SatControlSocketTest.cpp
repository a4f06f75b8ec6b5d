/*
 * Drives the engine switch's control socket in satellite mode over loopback UDP. A ControlPeer
 * sends one-datagram requests whose first byte is an ASCII digit, and the tests check the binary
 * replies, the strip and engine state the requests change, and the lines LogCapture records. The
 * fixture puts two types in the catalogue and a fixture plug-in in strip 2, slot 1, then turns
 * satellite mode on at 32768 Hz and 512 frames; TearDown turns it off again. Datagrams are handled
 * in order on one control thread, so a statistics round trip (handledSoFar) shows that every
 * earlier request has been processed, which lets tests check requests that send no reply.
 */
#include "SwitchRig.h"

#include "engine/ServerChannelStrip.h"
#include "tests/unit/net/WireBytes.h"

#include <gtest/gtest.h>

namespace
{

using namespace tovi::test;

// Builds a VST3 description whose path comes from the name, e.g. "Gain" gives
// "/plugins/Gain.vst3"; uniqueId may be negative and shows up in the plug-in list as decimal text.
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

// Copies size bytes starting at offset; offset + size must stay within bytes, which the tests
// ensure by checking the reply size first.
Bytes slice (const Bytes& bytes, size_t offset, size_t size)
{
    return Bytes (bytes.begin() + static_cast<std::ptrdiff_t> (offset),
                  bytes.begin() + static_cast<std::ptrdiff_t> (offset + size));
}

// The sender text the server writes in "from=" log fields: the loopback address and this peer's
// kernel-chosen port.
juce::String peerText (const ControlPeer& peer)
{
    return "127.0.0.1:" + juce::String (peer.port());
}

struct ControlSocketTest : testing::Test
{
    void SetUp() override
    {
        // Started before the engine runs, so that "[RT-WORKER]" lines from starting and stopping
        // reach the server log and therefore LogCapture.
        startDiagnosticsSession();
        // Added in this order; the plug-in list test expects Comp, the later one, to be listed
        // first.
        rig.catalogue().addType (describe ("Gain", "1.0", 7));
        rig.catalogue().addType (describe ("Comp", "2.5.1", -1234));
        // Loaded at the engine's current format before satellite mode starts; the parameter test
        // reaches it as strip(2).plugins[1].
        rig.loadFixture (2, 1, "ToviFixtureGain");
        // 512 frames at 32768 Hz at a load of 0.25: a callback of exactly 3906.25 us.
        rig.engineSwitch().setSatelliteMode (true, 32768.0, 512);
        ASSERT_TRUE (rig.engineSwitch().isSatelliteMode());
    }

    void TearDown() override
    {
        // Leaves satellite mode so each test starts from the off state; a later test shows that
        // the control port no longer answers once it is off.
        rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);
    }

    // The control thread handles datagrams in order: once a statistics
    // request sent now is answered, every datagram sent before it has been
    // handled. False when the next datagram is not that answer.
    bool handledSoFar()
    {
        peer.send ({ '3' });
        // A reply to an earlier request would arrive first and fail the check, so this only proves
        // order after requests that should get no reply.
        const auto reply = peer.receive (kReplyWaitMs);
        return reply.has_value() && reply->size() == 48u && (*reply)[0] == '4';
    }

    // Declared before the rig, so it is the current logger for the whole time the rig is being
    // built and torn down.
    LogCapture log;
    SwitchRig rig;
    ControlPeer peer;
};

//==============================================================================
TEST_F (ControlSocketTest, PluginListRequestIsAnswered)
{
    peer.send ({ '0' });
    const auto reply = peer.receive (kReplyWaitMs);
    ASSERT_TRUE (reply.has_value());
    // A 57-byte header plus 224 bytes per catalogue type: 505 bytes for the two types added in
    // SetUp.
    ASSERT_EQ (reply->size(), 57u + 2 * 224u);

    // The catalogue lists its newest type first.
    EXPECT_EQ (slice (*reply, 0, 5), fromHex ("31 02000000"));
    // Byte 5 holds the CPU count clamped to one byte, byte 6 is zero, and bytes 7 and 8 hold the
    // memory size in MiB divided by 1024, low byte first.
    EXPECT_EQ ((*reply)[5], juce::jmin (255, juce::SystemStats::getNumCpus()));
    EXPECT_EQ ((*reply)[6], 0);
    EXPECT_EQ ((*reply)[7] | ((*reply)[8] << 8), juce::SystemStats::getMemorySizeInMegabytes() / 1024);
    // Bytes 9 to 16 hold a fixed eight-byte platform text; byte 56, the last header byte, is zero.
    EXPECT_EQ (slice (*reply, 9, 8), Bytes ({ 'M', 'a', 'c', ' ', 'O', 'S', 'X', ' ' }));
    EXPECT_EQ ((*reply)[56], 0);
    // Each 224-byte record is zero-filled, with the name at offset 0, the version at 128 and the
    // unique id as decimal text at 160, so Comp's id is the text "-1234".
    EXPECT_EQ (slice (*reply, 57, 448), zeroFilled (448, {
                                                              textAt (0, "Comp"),
                                                              textAt (128, "2.5.1"),
                                                              textAt (160, "-1234"),
                                                              textAt (224, "Gain"),
                                                              textAt (224 + 128, "1.0"),
                                                              textAt (224 + 160, "7"),
                                                          }));

    // The receive log gives the first byte in hex (0x30 for '0') and the datagram size.
    EXPECT_TRUE (log.waitFor ("[satcontrol-rx] pktType=0x30 size=1 from=" + peerText (peer)));
    EXPECT_TRUE (log.waitFor ("[satellite] sent plugin list: 2 plugins to " + peerText (peer)));
}

TEST_F (ControlSocketTest, StatsRequestIsAnsweredWithoutALogLine)
{
    // A byte after the '3' is accepted; the reply is still the 48-byte statistics answer.
    peer.send ({ '3', 0xee });
    const auto reply = peer.receive (kReplyWaitMs);
    ASSERT_TRUE (reply.has_value());
    ASSERT_EQ (reply->size(), 48u);

    // Resident memory (bytes 8 to 11) is this process's own: checked apart.
    auto fixed = *reply;
    // Zeroing the memory field lets the rest be compared byte for byte. The expected figures come
    // from the rig's fixed load hooks, not from real load.
    std::fill (fixed.begin() + 8, fixed.begin() + 12, 0);
    EXPECT_EQ (fixed, zeroFilled (48, { hexAt (0, "34 03 01 00 0000803e 00000000 00247445 0a 14 1e") }));

    float residentMiB = 0.0f;
    // Read as a host-order float in MiB and only bounded, because its value depends on this
    // process.
    std::memcpy (&residentMiB, reply->data() + 8, 4);
    EXPECT_GT (residentMiB, 1.0f);
    EXPECT_LT (residentMiB, 32768.0f);

    // Pumping first gives any log line time to appear, so a count of zero means the request was
    // not logged rather than not yet logged.
    SwitchRig::pump (200);
    EXPECT_EQ (log.count ("[satcontrol-rx]"), 0);
    // An unlogged request still updates the switch's last-receive time and its sender address
    // (without port).
    EXPECT_GT (rig.engineSwitch().lastControlRxMs(), 0);
    EXPECT_EQ (rig.engineSwitch().lastControlSender(), "127.0.0.1");
}

TEST_F (ControlSocketTest, StripSetStoresTheSettingsAndRecountsSolo)
{
    // Channel 3: -6 dB in, 1.5 dB out, pan 0.5, not muted, soloed, bypassed.
    peer.send (fromHex ("37 000000 03000000 0000c0c0 0000c03f 0000003f 00 01 01 00"));
    ASSERT_TRUE (log.waitFor ("[satcontrol-rx] pktType=0x37 size=24"));

    // Channel 3 on the wire is strip index 2: channels count from 1, and a later case shows that
    // channel 0 is rejected.
    auto& strip = rig.strip (2);
    EXPECT_EQ (strip.inputGainDb.load(), -6.0f);
    EXPECT_EQ (strip.outputGainDb.load(), 1.5f);
    EXPECT_EQ (strip.pan.load(), 0.5f);
    EXPECT_FALSE (strip.mute.load());
    EXPECT_TRUE (strip.soloed.load());
    EXPECT_TRUE (strip.fxBypass.load());
    // The solo count follows the strips' solo flags: one soloed strip gives 1.
    EXPECT_EQ (rig.engine().soloCount_.load(), 1);

    // Clearing the only solo lets every unmuted strip be heard again.
    peer.send (fromHex ("37 000000 03000000 00000000 00000000 00000000 01 00 00 00"));
    // A strip set sends no reply, so the statistics round trip is what shows this second set was
    // handled.
    ASSERT_TRUE (handledSoFar());
    EXPECT_TRUE (strip.mute.load());
    EXPECT_FALSE (strip.soloed.load());
    EXPECT_EQ (rig.engine().soloCount_.load(), 0);
    // Nothing else is queued: neither strip set drew a reply.
    EXPECT_FALSE (peer.receive (kSilenceWaitMs).has_value());
}

TEST_F (ControlSocketTest, ParamSetChangesTheParameterOnTheMessageThread)
{
    // The fixture loaded into slot 1 of strip 2 in SetUp.
    auto* instance = rig.strip (2).plugins[1].get();
    ASSERT_NE (instance, nullptr);
    auto* parameter = instance->getParameters()[0];
    // A known value and a clear dirty flag, so any change below can only come from a request.
    parameter->setValue (0.125f);
    rig.strip (2).paramDirty[1] = false;

    // Index out of range, then an index of 2^31 (negative): nothing changes.
    peer.send (fromHex ("32 03000000 01000000 63000000 0000403f"));
    peer.send (fromHex ("32 03000000 01000000 00000080 0000403f"));
    ASSERT_TRUE (handledSoFar());
    // The parameter change is carried out on the message thread, so the test thread must pump to
    // let it run.
    SwitchRig::pump (100);
    EXPECT_EQ (parameter->getValue(), 0.125f);
    EXPECT_FALSE (rig.strip (2).paramDirty[1].load());

    peer.send (fromHex ("32 03000000 01000000 00000000 0000403f"));
    ASSERT_TRUE (handledSoFar());
    SwitchRig::pump (100);
    // The valid request sets parameter 0 to the value sent and marks slot 1 of the strip as dirty.
    EXPECT_EQ (parameter->getValue(), 0.75f);
    EXPECT_TRUE (rig.strip (2).paramDirty[1].load());
}

TEST_F (ControlSocketTest, MalformedDatagramsGetNoReplyAndNoRestart)
{
    struct Case
    {
        const char* what;
        const char* hex;
        const char* logged;
    };

    // Each case has a wrong size, an out-of-range channel, slot or format, a format equal to the
    // current one, or a first byte with no request behind it; none may draw a reply.
    const Case cases[] = {
        { "'2' of 16 bytes", "32 03000000 01000000 00000000 000000", "pktType=0x32 size=16" },
        { "'2' for channel 65", "32 41000000 01000000 00000000 0000003f", "pktType=0x32 size=17" },
        { "'2' for slot 8", "32 03000000 08000000 00000000 0000003f", "pktType=0x32 size=17" },
        { "'5' of 11 bytes", "35 000000 80bb0000 000100", "pktType=0x35 size=11" },
        { "'5' at rate 0", "35 000000 00000000 00010000", "pktType=0x35 size=12" },
        { "'5' with block 0", "35 000000 80bb0000 00000000", "pktType=0x35 size=12" },
        { "'5' with block -1", "35 000000 80bb0000 ffffffff", "pktType=0x35 size=12" },
        { "'5' with block 4096", "35 000000 80bb0000 00100000", "pktType=0x35 size=12" },
        { "'5' at 1000 Hz", "35 000000 e8030000 00010000", "pktType=0x35 size=12" },
        { "'5' at 400000 Hz", "35 000000 801a0600 00010000", "pktType=0x35 size=12" },
        { "'5' at the current format", "35 000000 00800000 00020000", "pktType=0x35 size=12" },
        { "'7' of 23 bytes", "37 000000 03000000 00000000 00000000 00000000 01 01 01", "pktType=0x37 size=23" },
        { "'7' for channel 0", "37 000000 00000000 00000000 00000000 00000000 01 01 01 00", "pktType=0x37 size=24" },
        { "'1'", "31", "pktType=0x31 size=1" },
        { "'4'", "34 00", "pktType=0x34 size=2" },
        { "'6'", "36", "pktType=0x36 size=1" },
        { "':'", "3a", "pktType=0x3a size=1" },
        { "a non-digit", "ff 01 02", "pktType=0xff size=3" },
    };

    // The first is logged; the others follow within the second and are
    // coalesced, so only the absence of any reply is checked per case.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        peer.send (fromHex (c.hex));
        // Fails if the malformed datagram drew a reply, because that reply would arrive before the
        // statistics answer.
        EXPECT_TRUE (handledSoFar());
    }

    // Only the first case's receive line is asserted, together with its sender.
    EXPECT_TRUE (log.waitFor (juce::String ("[satcontrol-rx] ") + cases[0].logged + " from=" + peerText (peer)));
    SwitchRig::pump (200);
    // No format request got as far as a restart, but at least one was refused with a warning that
    // names the rate.
    EXPECT_EQ (log.count ("[satellite] CONFIG_SET received"), 0);
    EXPECT_EQ (log.count ("[satellite] disabling satellite mode"), 0);
    EXPECT_GE (log.count ("[satellite] WARN: CONFIG_SET refused: SR="), 1);
    // The engine keeps SetUp's format, and there is still exactly one satellite audio thread, so
    // nothing restarted.
    EXPECT_EQ (rig.engine().currentSampleRate_.load(), 32768.0);
    EXPECT_EQ (rig.engine().currentBlockSize_.load(), 512);
    EXPECT_EQ (rig.engine().soloCount_.load(), 0);
    EXPECT_EQ (awaitThreadCount ("ToviSatelliteAu", 1), 1);
    EXPECT_EQ (rig.engineSwitch().lastControlSender(), "127.0.0.1");
}

//==============================================================================
TEST_F (ControlSocketTest, ConfigSetRestartsTheEngineAtTheNewFormat)
{
    // Cleared so that findInOrder, starting at 0, sees only this restart.
    log.clear();
    // Asks for the format named in the log line below: 48000 Hz and 256 frames.
    peer.send (fromHex ("35 000000 80bb0000 00010000"));
    // The last step of the restart; waiting for it means the log is complete before its order is
    // checked.
    ASSERT_TRUE (log.waitFor ("[satellite] satellite mode active"));

    juce::String failure;
    // Satellite mode is stopped fully, including the worker stop and the strip release, before it
    // starts again at the new format and binds a new control socket.
    EXPECT_GE (log.findInOrder ({ "[satcontrol-rx] pktType=0x35 size=12 from=" + peerText (peer),
                                  juce::String::fromUTF8 ("[satellite] CONFIG_SET received — reconfigure 32768/512 → 48000/256"),
                                  "[satellite] disabling satellite mode",
                                  "[RT-WORKER] event=stop ",
                                  "[satellite] strip releaseAudio parallel done in ",
                                  "[satellite] satellite mode disabled",
                                  "[satellite] enabling satellite mode SR=48000 BS=256",
                                  "[RT-WORKER] event=start ",
                                  "[satellite] control socket bound on port 47400",
                                  "[satellite] satellite mode active" },
                                0, failure),
               0)
        << failure;

    EXPECT_EQ (rig.engine().currentSampleRate_.load(), 48000.0);
    EXPECT_EQ (rig.engine().currentBlockSize_.load(), 256);
    EXPECT_EQ (awaitThreadCount ("ToviSatelliteAu", 1), 1);
    // One satellite audio thread and one control thread remain, so the old ones have ended.
    EXPECT_EQ (awaitThreadCount ("SatControl", 1), 1);

    // The new control socket answers; the same format again changes nothing.
    peer.send ({ '3' });
    EXPECT_TRUE (peer.receive (kReplyWaitMs).has_value());

    peer.send (fromHex ("35 000000 80bb0000 00010000"));
    ASSERT_TRUE (handledSoFar());
    SwitchRig::pump (200);
    // Still 1: the repeated request was ignored without a CONFIG_SET line.
    EXPECT_EQ (log.count ("[satellite] CONFIG_SET received"), 1);
    EXPECT_EQ (log.count ("[satellite] disabling satellite mode"), 1);
}

TEST_F (ControlSocketTest, FormatWithinHalfAHertzIsTheSameFormat)
{
    rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);
    // Restarts at 44100.4 Hz. A reconfigure to 44100.0 differs by 0.4 Hz, under half a hertz, so
    // it logs nothing and keeps the stored rate.
    rig.engineSwitch().setSatelliteMode (true, 44100.4, 512);
    log.clear();

    rig.engineSwitch().reconfigure (44100.0, 512);
    EXPECT_EQ (log.lines().size(), 0);
    EXPECT_EQ (rig.engine().currentSampleRate_.load(), 44100.4);
}

TEST_F (ControlSocketTest, ConfigSetWhileOffOnlyStoresTheFormat)
{
    rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);
    log.clear();

    // With satellite mode off, the request is logged and the format stored, but neither the engine
    // nor its audio thread starts.
    rig.engineSwitch().reconfigure (96000.0, 64);

    // The "from" format is still SetUp's: switching off with 48000/128 did not change it.
    EXPECT_EQ (log.lines(), juce::StringArray (juce::String::fromUTF8 (
                                "[satellite] CONFIG_SET received — reconfigure 32768/512 → 96000/64")));
    EXPECT_FALSE (rig.engineSwitch().isEngineRunning());
    EXPECT_EQ (rig.engine().currentSampleRate_.load(), 96000.0);
    EXPECT_EQ (rig.engine().currentBlockSize_.load(), 64);
    EXPECT_EQ (awaitThreadCount ("ToviSatelliteAu", 0), 0);
}

TEST_F (ControlSocketTest, AfterSwitchOffTheSenderIsKeptButNotRecent)
{
    // A request first, so that a sender is recorded before switching off.
    peer.send ({ '3' });
    ASSERT_TRUE (peer.receive (kReplyWaitMs).has_value());
    SwitchRig::pump (100);

    rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);

    // Switching off resets the receive time to 0 but keeps the sender address.
    EXPECT_EQ (rig.engineSwitch().lastControlRxMs(), 0);
    EXPECT_EQ (rig.engineSwitch().lastControlSender(), "127.0.0.1");

    peer.send ({ '3' });
    // Once off, nothing answers on the control port.
    EXPECT_FALSE (peer.receive (kSilenceWaitMs).has_value());
}

} // namespace

// The session information, arrivals and departures with the rule that
// empties the strips outside live mode, and the monitoring switches.

#include "engine/EngineState.h"
#include "engine/ServerChannelStrip.h"
#include "net/ConnectedClient.h"
#include "net/ToviCommandServer.h"
#include "server/ClientDialogs.h"
#include "server/SessionHandlers.h"
#include "tests/support/FixtureInstances.h"
#include "tests/unit/server/HandlerTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <unistd.h>

namespace
{

using namespace tovi::test;

// How long each dispatch runs the loop for the work the handlers post.
constexpr int kDispatchMs = 200;

class Sessions : public testing::Test
{
protected:
    // Builds a new handler set over the fixture's members on each call; its posting function
    // defers work to the message loop, so label changes appear only after dispatch().
    SessionHandlers handlers()
    {
        return SessionHandlers ({ *engine, commandServer, [this] { return dspLoad; }, liveMode, targetLock, target,
                                  clientsLabel, dialogs,
                                  [] (std::function<void()> work) { juce::MessageManager::callAsync (std::move (work)); } });
    }

    void dispatch() { juce::MessageManager::getInstance()->runDispatchLoopUntil (kDispatchMs); }

    std::vector<uint8_t> sessionBytes() { return ToviNet::encodeRecord (handlers().sessionInfo()); }

    // Channels are one-based, so channel 1 is strips_[0] and channel 64 is strips_[63].
    ServerChannelStrip& strip (int channel) { return *engine->strips_[static_cast<size_t> (channel - 1)]; }

    // The slot name is written under the strip's plug-in lock so later checks can see that a
    // departure keeps it.
    void loadGain (int channel, int slot)
    {
        ASSERT_TRUE (strip (channel).loadPlugin (slot, createFixture ("ToviFixtureGain", 44100.0, 512), 44100.0, 512).wasOk());
        const juce::ScopedLock lock (strip (channel).pluginLock);
        strip (channel).slotName[static_cast<size_t> (slot)] = "ToviFixtureGain";
    }

    juce::String currentTarget()
    {
        const juce::ScopedLock lock (targetLock);
        return target;
    }

    // The command server has no connections here, so every label refresh shows Clients: 0.
    std::unique_ptr<EngineState> engine = std::make_unique<EngineState>();
    ToviNet::ToviCommandServer commandServer;
    float dspLoad = 0.25f;
    bool liveMode = false;
    juce::CriticalSection targetLock;
    juce::String target;
    juce::Label clientsLabel;
    ClientDialogs dialogs;
};

// Only the last ".local", in any letter case, is dropped together with whatever follows it:
// "a.local.lan" gives "a", "x.local.y.local" gives "x.local.y", and ".local" alone leaves nothing.
TEST (ServerName, TheHostNameLosesItsLastLocalEnding)
{
    const std::vector<std::pair<const char*, const char*>> cases {
        { "studio.local", "studio" },
        { "Studio-Mac.LOCAL", "Studio-Mac" },
        { "rig.LoCaL", "rig" },
        { "a.local.lan", "a" },
        { "x.local.y.local", "x.local.y" },
        { ".local", "" },
        { "plain", "plain" },
        { "", "" },
    };

    for (const auto& [hostName, expected] : cases)
        EXPECT_EQ (SessionHandlers::serverNameFromHostName (hostName), expected) << hostName;
}

TEST_F (Sessions, TheSessionInformationByteForByte)
{
    engine->currentSampleRate_ = 48000.0;
    engine->currentBlockSize_ = 480;

    char hostName[256] {};
    // A 256-byte buffer with at most 255 bytes written keeps a terminating zero.
    ASSERT_EQ (gethostname (hostName, 255), 0);
    // The name field holds 64 bytes, so at most 63 characters are kept and the rest is padded with
    // zeros.
    const auto serverName = SessionHandlers::serverNameFromHostName (hostName).substring (0, 63);
    const auto* nameBytes = serverName.toRawUTF8();

    const auto bytes = sessionBytes();
    // 20 header bytes, 64 name bytes and 32 tail bytes make 116.
    ASSERT_EQ (bytes.size(), 116u);
    // Little-endian: 48000 at byte 4, 480 at byte 8, the 0.25 load as a float at byte 12, and the
    // buffer time of 480 / 48000 s = 10.0 ms as a float at byte 16.
    EXPECT_EQ (slice (bytes, 0, 20), hexBytes ("00 00 00 00  80 BB 00 00  E0 01 00 00  00 00 80 3E  00 00 20 41"));
    EXPECT_EQ (slice (bytes, 20, 64),
               joined ({ std::vector<uint8_t> (nameBytes, nameBytes + serverName.getNumBytesAsUTF8()),
                         zeros (64 - serverName.getNumBytesAsUTF8()) }));
    // The last 20 bytes of the tail are zero.
    EXPECT_EQ (slice (bytes, 84, 32), joined ({ hexBytes ("01 00 00 00  00 00 00 00  28 00 00 00"), zeros (20) }));
}

TEST_F (Sessions, AFractionalRateIsTruncatedAndNoRateMeansNoBufferTime)
{
    engine->currentSampleRate_ = 44100.9;
    // 44100.9 is cut to 44100, not rounded.
    EXPECT_EQ (slice (sessionBytes(), 4, 4), hexBytes ("44 AC 00 00"));

    engine->currentSampleRate_ = 0.0;
    // With rate 0 the block field still reads the engine's 512, while the buffer time is 0 instead
    // of the result of dividing by zero.
    EXPECT_EQ (slice (sessionBytes(), 4, 16), hexBytes ("00 00 00 00  00 02 00 00  00 00 80 3E  00 00 00 00"));
}

TEST_F (Sessions, ADepartureInRehearsalModeEmptiesEverySlotAndKeepsTheNames)
{
    loadGain (1, 0);
    loadGain (64, 7);
    // Strip 2 slot 3 was never loaded, yet its generation must still advance.
    const auto generation = strip (2).slotGeneration[3].load();

    // liveMode is false, so the departure unloads every slot.
    handlers().clientDisconnected ({});
    dispatch();

    for (const auto& s : engine->strips_)
    {
        EXPECT_EQ (s->loadedPluginCount.load(), 0);

        for (int slot = 0; slot < ServerChannelStrip::kNumSlots; ++slot)
        {
            EXPECT_EQ (s->plugins[static_cast<size_t> (slot)], nullptr);
            // Every slot of every strip ends empty and in state 2.
            EXPECT_EQ (s->slotState[static_cast<size_t> (slot)].load(), 2);
        }
    }

    EXPECT_EQ (strip (1).slotName[0], "ToviFixtureGain");
    EXPECT_EQ (strip (64).slotName[7], "ToviFixtureGain");
    EXPECT_EQ (strip (2).slotGeneration[3].load(), generation + 1);
    // The label is refreshed from the command server, which has no clients.
    EXPECT_EQ (clientsLabel.getText(), "Clients: 0");
}

TEST_F (Sessions, ADepartureInLiveModeUnloadsNothing)
{
    loadGain (5, 2);
    liveMode = true;
    clientsLabel.setText ("Clients: 3", juce::dontSendNotification);

    handlers().clientDisconnected ({});
    dispatch();

    // In live mode the plug-in stays loaded and its slot state stays 0, but the label is still
    // refreshed.
    EXPECT_NE (strip (5).plugins[2], nullptr);
    EXPECT_EQ (strip (5).slotState[2].load(), 0);
    EXPECT_EQ (clientsLabel.getText(), "Clients: 0");
}

TEST_F (Sessions, ADepartureForgetsTheDialogsPutToThatConnectionOnly)
{
    liveMode = true;
    // The two connections differ in serial, 10 and 11, and the departure below is matched by
    // serial alone.
    const ToviNet::ToviCommandServer::ClientConnection leaving { 0, 10 }, staying { 1, 11 };
    int answered = -1;
    dialogs.put (commandServer, leaving, ToviNet::DialogType::Question, "t", "m", { "Yes", "No" }, {});
    dialogs.put (commandServer, leaving, ToviNet::DialogType::Info, "t", "m", { "OK" }, {});
    const auto kept = dialogs.put (commandServer, staying, ToviNet::DialogType::Question, "t", "m", { "Yes", "No" },
                                   [&answered] (int button) { answered = button; });

    ToviNet::ConnectedClient gone;
    gone.serial = leaving.serial;
    handlers().clientDisconnected (gone);
    dispatch();

    // Only the staying connection's dialog remains, and it still reaches its callback.
    EXPECT_EQ (dialogs.pendingCount(), 1u);
    dialogs.answer (staying, kept, 1);
    EXPECT_EQ (answered, 1);
    EXPECT_EQ (dialogs.pendingCount(), 0u);
}

TEST_F (Sessions, AnArrivalBecomesTheMonitoringTarget)
{
    ToviNet::ConnectedClient client;
    client.ipAddress = "192.168.7.20";
    client.helloReceived = true;

    handlers().clientConnected (client);
    // The target is set at once, without a dispatch, while the label waits for the loop.
    EXPECT_EQ (currentTarget(), "192.168.7.20");

    dispatch();
    EXPECT_EQ (clientsLabel.getText(), "Clients: 0");

    client.ipAddress = {};
    handlers().clientConnected (client);
    // An arrival with no address clears the target.
    EXPECT_EQ (currentTarget(), "");
}

TEST_F (Sessions, MonitoringNeedsAKnownAddressAndAValidChannel)
{
    auto& fifos = engine->tcpSendFifos_;
    const float block[2] = { 0.5f, 0.5f };
    // One frame is queued in channel 3's fifo before monitoring starts.
    fifos[2].append (block, block, 1);

    // No target yet, and the client id names no connection.
    handlers().audioStreamStart (7, { 3 });
    // So channel 3's fifo stays inactive.
    EXPECT_FALSE (fifos[2].active.load());
    EXPECT_FALSE (engine->tcpAudioStreamOn_.load());

    {
        const juce::ScopedLock lock (targetLock);
        target = "10.0.0.9";
    }

    // Channels 0 and 65 lie outside 1 to 64 and are ignored.
    for (uint32_t channel : { 0u, 65u })
        handlers().audioStreamStart (7, { channel });

    EXPECT_FALSE (engine->tcpAudioStreamOn_.load());

    handlers().audioStreamStart (7, { 3 });
    handlers().audioStreamStart (7, { 64 });

    EXPECT_TRUE (fifos[2].active.load());
    EXPECT_TRUE (fifos[63].active.load());
    // Starting discards the frame queued earlier.
    EXPECT_EQ (fifos[2].readyFrames(), 0);
    EXPECT_TRUE (engine->tcpAudioStreamOn_.load());
    EXPECT_EQ (currentTarget(), "10.0.0.9");

    // Stopping channel 10, which was never started, and channel 65, which is out of range, changes
    // nothing.
    handlers().audioStreamStop ({ 10 });
    handlers().audioStreamStop ({ 65 });
    EXPECT_TRUE (fifos[2].active.load());
    EXPECT_TRUE (engine->tcpAudioStreamOn_.load());

    handlers().audioStreamStop ({ 3 });
    EXPECT_FALSE (fifos[2].active.load());
    // The stream flag stays on while channel 64 is still active and drops only with the last stop.
    EXPECT_TRUE (engine->tcpAudioStreamOn_.load());

    handlers().audioStreamStop ({ 64 });
    EXPECT_FALSE (engine->tcpAudioStreamOn_.load());
}

} // namespace

// Server control actions, the format a device change asks for and its log
// line. The replies and the engine restart are checked end to end by the
// black-box tests.

#include "engine/EngineState.h"
#include "engine/EngineSwitch.h"
#include "net/ToviAudioServer.h"
#include "net/ToviCommandServer.h"
#include "server/ServerControlHandlers.h"
#include "tests/unit/server/HandlerTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using namespace tovi::test;
using ToviNet::ServerControlAction;
using Format = ServerControlHandlers::Format;
using State = ServerLifecycle::State;

// Builds a device-change payload with only the rate and block size set; requestedFormat reads a
// zero in either field as keep the current value, so deviceChange (0, 256) against 44100/512 asks
// for 44100/256.
ToviNet::ServerAudioDeviceChangePayload deviceChange (uint32_t sampleRate, uint32_t blockSize)
{
    ToviNet::ServerAudioDeviceChangePayload change;
    change.sampleRate = sampleRate;
    change.blockSize = blockSize;
    return change;
}

// Real command server, audio server, engine and switch, but the start, stop, state, scan and post
// callbacks are lambdas that record into calls, state and posted.
class ServerControl : public testing::Test
{
protected:
    // Each call builds fresh handlers over the same members. Start and stop also move state, so a
    // later state query sees the change. The post lambda counts and then runs the work at once, so
    // its effects can be checked as soon as the handler returns.
    ServerControlHandlers handlers()
    {
        return ServerControlHandlers ({ commandServer, audioServer, *engine, engineSwitch, liveMode,
                                        [this] { calls.add ("start"); state = State::running; },
                                        [this] { calls.add ("stop"); state = State::stopped; },
                                        [this] { return state; },
                                        [this] (const ToviNet::ToviCommandServer::ClientConnection& client)
                                        { calls.add ("scan " + juce::String (client.clientId)); },
                                        [this] (std::function<void()> work) { ++posted; work(); } });
    }

    // Members are built in declaration order, and engineSwitch binds to *engine, audioServer and
    // catalogue, so it must stay declared after them.
    std::unique_ptr<EngineState> engine = std::make_unique<EngineState>();
    ToviNet::ToviAudioServer audioServer;
    ToviNet::ToviCommandServer commandServer;
    juce::KnownPluginList catalogue;
    EngineSwitch engineSwitch { *engine, audioServer, catalogue, {}, {} };
    bool liveMode = false;
    // Starts as running, the state most cases expect.
    State state = State::running;
    juce::StringArray calls;
    int posted = 0;
};

// Action numbers follow ReplyTexts: 0 start, 1 stop, 2 restart, 3 scan, 4 config, 5 live, 6
// rehearsal. An unknown action, here 9, does nothing. A restart from running stops and then
// starts, and from stopped only starts.
TEST_F (ServerControl, EachActionDoesItsPartOnlyInTheStateThatNeedsIt)
{
    struct Case
    {
        int action;
        State before;
        const char* calls; // blank-separated
        bool liveAfter;
    };

    // While the server button's stop is under way nothing starts or stops
    // the server from here.
    const std::vector<Case> cases {
        { 0, State::running, "", false },
        { 0, State::stopped, "start", false },
        { 0, State::stopping, "", false },
        { 1, State::running, "stop", false },
        { 1, State::stopped, "", false },
        { 1, State::stopping, "", false },
        { 2, State::running, "stop start", false },
        { 2, State::stopped, "start", false },
        { 2, State::stopping, "", false },
        { 3, State::running, "scan 5", false },
        { 4, State::running, "", false },
        { 5, State::running, "", true },
        { 6, State::running, "", false },
        { 9, State::running, "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.action);
        // Reset for each case so recorded calls, the state and the live flag do not carry over
        // from the previous case.
        calls.clear();
        state = c.before;
        liveMode = false;

        // Client id 5 is the one the scan callback records, giving "scan 5".
        handlers().serverControl (5, static_cast<ServerControlAction> (c.action));

        EXPECT_EQ (calls.joinIntoString (" "), c.calls);
        EXPECT_EQ (liveMode, c.liveAfter);
    }

    // The table only shows rehearsal leaving live mode off; this checks that it also clears a live
    // mode that was already on.
    liveMode = true;
    handlers().serverControl (1, ServerControlAction::RehearsalMode);
    EXPECT_FALSE (liveMode);
}

TEST_F (ServerControl, ReplyTexts)
{
    // Actions with no reply text, 7 and 255, give an empty string rather than null.
    const std::vector<std::pair<int, const char*>> texts {
        { 0, "Server started" }, { 1, "Server stopped" }, { 2, "Server restarted" }, { 3, "Scan started" },
        { 4, "Config sent" }, { 5, "Live mode" }, { 6, "Rehearsal mode" }, { 7, "" }, { 255, "" },
    };

    for (const auto& [action, text] : texts)
        EXPECT_STREQ (ServerControlHandlers::replyText (static_cast<ServerControlAction> (action)), text);
}

TEST_F (ServerControl, ABlockSizeTheEngineCannotHoldIsRefusedAndNothingIsPosted)
{
    // Block sizes above 2048 are refused before anything is posted. The accepted sizes include 0,
    // which keeps the current size, and 2048, the largest the engine holds.
    for (uint32_t blockSize : { 2049u, 4096u, 0xFFFFFFFFu })
        EXPECT_FALSE (handlers().audioDeviceChange (deviceChange (48000, blockSize)));

    EXPECT_EQ (posted, 0);

    for (uint32_t blockSize : { 0u, 1u, 2048u })
        EXPECT_TRUE (handlers().audioDeviceChange (deviceChange (0, blockSize)));

    // Each accepted change posts exactly once: three calls give 3.
    EXPECT_EQ (posted, 3);
}

TEST_F (ServerControl, TheRequestedFormat)
{
    const Format current { 44100.0, 512 };

    struct Case
    {
        uint32_t rate, size;
        std::optional<std::pair<double, int>> expected;
    };

    const std::vector<Case> cases {
        { 0, 0, std::nullopt },
        { 44100, 512, std::nullopt },
        { 0, 256, std::pair { 44100.0, 256 } },
        { 48000, 0, std::pair { 48000.0, 512 } },
        { 96000, 64, std::pair { 96000.0, 64 } },
    };

    for (const auto& c : cases)
    {
        const auto requested = ServerControlHandlers::requestedFormat (deviceChange (c.rate, c.size), current);
        ASSERT_EQ (requested.has_value(), c.expected.has_value());

        if (requested)
        {
            EXPECT_EQ (requested->sampleRate, c.expected->first);
            EXPECT_EQ (requested->blockSize, c.expected->second);
        }
    }

    // A requested rate 0.4 from the current one counts as unchanged, while 0.5 away counts as a
    // change.
    EXPECT_FALSE (ServerControlHandlers::requestedFormat (deviceChange (44100, 0), { 44100.4, 512 }).has_value());
    EXPECT_TRUE (ServerControlHandlers::requestedFormat (deviceChange (44101, 0), { 44100.5, 512 }).has_value());
}

TEST_F (ServerControl, TheDeviceChangeLine)
{
    // Whole rates print without a fraction and 44100.5 keeps it. Old and new formats are joined by
    // a UTF-8 escaped separator.
    EXPECT_EQ (ServerControlHandlers::deviceChangeLine ({ 44100.0, 512 }, { 48000.0, 256 }),
               juce::String::fromUTF8 ("[audio-device-change] reconfigure 44100/512 \xe2\x86\x92 48000/256"));
    EXPECT_EQ (ServerControlHandlers::deviceChangeLine ({ 44100.5, 64 }, { 192000.0, 2048 }),
               juce::String::fromUTF8 ("[audio-device-change] reconfigure 44100.5/64 \xe2\x86\x92 192000/2048"));
}

TEST_F (ServerControl, ADeviceChangeWhileTheEngineIsOffOnlyStoresTheFormat)
{
    EXPECT_TRUE (handlers().audioDeviceChange (deviceChange (0, 256)));

    // With the engine off the change is only stored: the zero rate keeps 44100 and the block size
    // becomes 256.
    EXPECT_EQ (engine->currentSampleRate_.load(), 44100.0);
    EXPECT_EQ (engine->currentBlockSize_.load(), 256);
    EXPECT_FALSE (engineSwitch.isEngineRunning());
    EXPECT_EQ (serverLogLinesStartingWith ("[audio-device-change]"),
               juce::StringArray (juce::String::fromUTF8 ("[audio-device-change] reconfigure 44100/512 \xe2\x86\x92 44100/256")));

    // The same format again is still accepted but writes no second log line, since nothing
    // changes.
    EXPECT_TRUE (handlers().audioDeviceChange (deviceChange (44100, 256)));
    EXPECT_EQ (serverLogLinesStartingWith ("[audio-device-change]").size(), 1);
}

} // namespace

// The command server's connection handling and dispatch, seen from raw
// sockets: handshake bytes, the Hello gate, minimum sizes, framing limits,
// removal and the server's own life cycle.

#include "ServerFixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tovi::test
{
namespace
{

// Packs each value as a 4-byte word, low byte first: words ({ 3, 1, 4, 0x04030201 }) is expected
// below for state bytes 1, 2, 3, 4.
Bytes words (std::initializer_list<uint32_t> values)
{
    Bytes bytes;
    for (auto value : values)
        putU32 (bytes, value);
    return bytes;
}

// Appends the string's characters without a terminating zero.
Bytes operator+ (Bytes head, const std::string& tail)
{
    head.insert (head.end(), tail.begin(), tail.end());
    return head;
}

// Pads with zeros up to size, or cuts the bytes down to it.
Bytes sized (Bytes bytes, size_t size)
{
    bytes.resize (size, 0);
    return bytes;
}

// Channel 3, slot 2, the identifier in a 1024-byte field, then a zero word: 8 + 1024 + 4 = 1036
// bytes, the PluginLoad minimum. sized then cuts or pads to the size asked for.
Bytes pluginLoad (size_t size)
{
    Bytes bytes = words ({ 3, 2 });
    putText (bytes, "com.tovi.gain", 1024);
    putU32 (bytes, 0);
    return sized (bytes, size);
}

// The type of the next frame, 0 when none came.
uint16_t nextType (RawClient& client, int timeoutMs)
{
    const auto received = client.readFrame (timeoutMs);
    // 0 works as none because 0x0000 is no command code in the table.
    return received.has_value() ? received->type : 0;
}

using CommandServerTest = ServerFixture;

// Hello must be answered first by an empty HelloAck and then by a 116-byte SessionInfo, both
// checked byte for byte.
TEST_F (CommandServerTest, HelloIsAnsweredWithHelloAckThenSessionInfo)
{
    server.onSessionInfoRequest = []
    {
        ToviNet::SessionInfoPayload info;
        info.sampleRate = 48000;
        info.blockSize = 96;
        info.cpuLoad = 0.25f;
        info.bufferMs = 2.0f;
        info.serverName = "studio-mac";
        info.schemaVersion = 1;
        info.wireHeaderSize = 40;
        return info;
    };

    RawClient client;
    ASSERT_TRUE (client.sendFrame (0x0001, helloPayload ("Console A")));

    const auto ack = client.readFrame (3000);
    ASSERT_TRUE (ack.has_value());
    EXPECT_EQ (ack->header, (Bytes { 0x49, 0x56, 0x4F, 0x54,  0x02, 0, 0, 0,  0x02, 0x00,  0, 0,  0, 0, 0, 0,  0, 0, 0, 0 }));
    EXPECT_TRUE (ack->payload.empty());

    const auto session = client.readFrame (3000);
    ASSERT_TRUE (session.has_value());
    // Size 0x74 = 116, the SessionInfo minimum.
    EXPECT_EQ (session->header, (Bytes { 0x49, 0x56, 0x4F, 0x54,  0x02, 0, 0, 0,  0x01, 0x04,  0, 0,  0x74, 0, 0, 0,  0, 0, 0, 0 }));

    // 48000 is 0xBB80, 0.25f is 0x3E800000 and 2.0f is 0x40000000, each stored low byte first.
    Bytes expected { 0, 0, 0, 0,            // reserved
                     0x80, 0xBB, 0, 0,      // 48000 Hz
                     0x60, 0, 0, 0,         // 96 frames
                     0, 0, 0x80, 0x3E,      // load 0.25
                     0, 0, 0, 0x40,         // 2.0 ms
                     's', 't', 'u', 'd', 'i', 'o', '-', 'm', 'a', 'c' };
    // The name field runs from offset 20 up to 84. Schema version, capabilities and header size
    // follow as words at 84, 88 and 92, then zeros up to 116.
    expected.resize (84, 0);
    for (uint8_t byte : { 1, 0, 0, 0,  0, 0, 0, 0,  0x28, 0, 0, 0 }) // schema 1, capabilities 0, header 40
        expected.push_back (byte);
    expected.resize (116, 0);
    EXPECT_EQ (session->payload, expected);

    // The event carries the name and the listening port 47200, not the client's own port.
    EXPECT_TRUE (events.waitFor ("connected Console A 127.0.0.1:47200", 1000));
}

// Without onSessionInfoRequest, the reply is all zeros except a default server name at offset 20.
TEST_F (CommandServerTest, SessionInfoWithoutHandlerNamesTheServerOnly)
{
    RawClient client;
    ASSERT_TRUE (client.greet ("Console A"));
    ASSERT_TRUE (client.sendFrame (0x0400));

    const auto session = client.readFrame (3000);
    ASSERT_TRUE (session.has_value());
    EXPECT_EQ (session->type, 0x0401);

    Bytes expected = zeros (20) + std::string ("TOVI LIVE Server");
    EXPECT_EQ (session->payload, sized (expected, 116));
}

// Before a valid Hello, gated commands get no reply and no handler call, and a 79-byte Hello, one
// under the 80-byte minimum, does not count as one. Heartbeat is still answered, and Goodbye
// closes the connection with a disconnect event.
TEST_F (CommandServerTest, CommandsBeforeHelloAreDroppedButHeartbeatIsAnswered)
{
    server.onPluginListRequest = [] { return std::unique_ptr<ToviNet::PluginListPayload>(); };
    server.onParamChange = [this] (const ToviNet::ParamChangePayload&, int) { events.add ("param"); };

    RawClient client;
    ASSERT_TRUE (client.sendFrame (0x0710));
    ASSERT_TRUE (client.sendFrame (0x0200, zeros (16)));
    ASSERT_TRUE (client.sendFrame (0x0001, helloPayload ("Too short", 0, 79)));
    EXPECT_TRUE (client.heartbeatIsNextReply());
    EXPECT_TRUE (events.takeAll().empty());

    ASSERT_TRUE (client.sendFrame (0x0003));
    EXPECT_TRUE (client.waitForClose (3000));
    EXPECT_TRUE (events.waitFor ("disconnected ", 3000));
}

// Exactly 80 bytes is enough. The second helloPayload argument is accepted at 0xFFFF, but 0x10000
// ends even an already greeted connection with no reply.
TEST_F (CommandServerTest, HelloEdgeCases)
{
    RawClient shortest;
    ASSERT_TRUE (shortest.sendFrame (0x0001, helloPayload ("Eighty", 0, 80)));
    EXPECT_EQ (nextType (shortest, 3000), 0x0002);

    RawClient longName;
    ASSERT_TRUE (longName.sendFrame (0x0001, helloPayload (std::string (64, 'n'), 0xFFFF)));
    EXPECT_EQ (nextType (longName, 3000), 0x0002);
    // A 64-character name comes back as 63 characters, leaving room for a terminator.
    EXPECT_TRUE (events.waitFor ("connected " + std::string (63, 'n') + " 127.0.0.1:47200", 1000));

    RawClient refused;
    ASSERT_TRUE (refused.greet ("First"));
    ASSERT_TRUE (refused.sendFrame (0x0001, helloPayload ("Second", 0x10000)));
    EXPECT_FALSE (refused.readFrame (3000).has_value());
    EXPECT_TRUE (refused.waitForClose (1000));
    EXPECT_TRUE (events.waitFor ("disconnected First", 1000));

    // Only the two accepted Hellos remain counted; the refused connection is gone.
    EXPECT_EQ (server.getConnectedClientCount(), 2);
}

// One reply frame a case expects; replies are read in listed order.
struct ExpectedReply
{
    uint16_t type;
    size_t size;
    Bytes exactPayload; // empty: only the size is checked
};

// One command from a greeted client. events lists the exact handler calls expected, and version is
// written into the frame header.
struct DispatchCase
{
    const char* what;
    uint16_t type;
    Bytes payload;
    std::vector<std::string> events;
    std::vector<ExpectedReply> replies;
    uint32_t version = 2;
};

// Each case sends one command on a greeted connection and expects exactly its listed events and
// replies. An empty events and replies pair means the command must be dropped.
TEST_F (CommandServerTest, GreetedCommandsReachTheirSlotsOnlyWithTheirMinimumPayload)
{
    using namespace ToviNet;

    server.onParamChange = [this] (const ParamChangePayload& change, int clientId)
    {
        events.add ("param " + std::to_string (change.channel) + " " + std::to_string (change.slot) + " "
                    + std::to_string (change.paramIndex) + " " + juce::String (change.value).toStdString()
                    + " from " + std::to_string (clientId));
    };
    server.onChannelBypass = [this] (uint32_t channel, bool bypass, int clientId)
    {
        events.add ("bypass " + std::to_string (channel) + " " + std::to_string (bypass) + " from " + std::to_string (clientId));
    };
    server.onPluginLoad = [this] (const PluginLoadPayload& load)
    {
        events.add ("load " + std::to_string (load.channel) + " " + std::to_string (load.slot) + " "
                    + load.fileOrIdentifier.toString().toStdString());
        PluginLoadAckPayload ack;
        ack.channel = load.channel;
        ack.slot = load.slot;
        ack.success = 1;
        return ack;
    };
    server.onAudioStreamStart = [this] (int clientId, const AudioStreamRequestPayload& request)
    {
        events.add ("streamStart " + std::to_string (clientId) + " " + std::to_string (request.channel));
    };
    server.onPluginStateSet = [this] (uint32_t channel, uint32_t slot, const void* data, uint32_t size)
    {
        events.add ("stateSet " + std::to_string (channel) + " " + std::to_string (slot) + " "
                    + std::string (static_cast<const char*> (data), size));
    };
    server.onServerControl = [this] (int clientId, ServerControlAction action)
    {
        events.add ("control " + std::to_string (clientId) + " " + std::to_string (static_cast<int> (action)));
    };
    server.onReserved0600 = [this] (uint32_t value) { events.add ("reserved " + std::to_string (value)); };
    // Channel 1 gives no list, and that request must then get no reply at all.
    server.onPluginParamRequest = [] (const PluginParamRequestPayload& request)
    {
        if (request.channel == 1)
            return std::unique_ptr<PluginParamListPayload>();

        auto list = std::make_unique<PluginParamListPayload>();
        list->channel = request.channel;
        return list;
    };
    // The channel picks the state: 4 bytes, exactly kNetMaxStateBytes, one byte more, or empty. A
    // PluginState reply is channel, slot and size words followed by the state, so the largest one,
    // 4,194,304 bytes, puts kNetMaxStateBytes at 4,194,292. A state one byte larger comes back as
    // 12 bytes with size 0.
    server.onPluginStateRequest = [] (uint32_t channel, uint32_t)
    {
        const uint8_t state[] = { 1, 2, 3, 4 };

        switch (channel)
        {
            case 3:  return juce::MemoryBlock (state, sizeof (state));
            case 4:  return juce::MemoryBlock (kNetMaxStateBytes, true);
            case 5:  return juce::MemoryBlock (kNetMaxStateBytes + 1, true);
            default: return juce::MemoryBlock();
        }
    };

    // Reply expected for a device change with no handler: 4 as the first word, the text, then
    // zeros up to 132 bytes.
    const Bytes notSupported = sized (Bytes { 4, 0, 0, 0 } + std::string ("Not supported"), 132);

    // words ({ 4, 1, 7, 0x3F000000 }) is channel 4, slot 1, param 7 and 0.5f. A bypass value of 2
    // reaches the handler as true. PluginStateSet's third word is the state size, so size 3 with
    // six bytes passes abc, while size 0, or a size larger than the bytes sent, is dropped.
    const std::vector<DispatchCase> cases {
        { "unknown code", 0x0999, zeros (8), {}, {} },
        { "MixerState sent by a client", 0x0500, zeros (8), {}, {} },
        { "Meters sent by a client", 0x0A00, zeros (66), {}, {} },
        { "PluginLoad one byte short", 0x0711, pluginLoad (1035), {}, {} },
        { "PluginLoad with extra bytes", 0x0711, pluginLoad (2000), { "load 3 2 com.tovi.gain" }, { { 0x0706, 204, {} } } },
        { "ChannelBypass with bypass 2", 0x0204, words ({ 5, 2 }), { "bypass 5 1 from 0" }, {} },
        { "ChannelBypass one byte short", 0x0204, zeros (7), {}, {} },
        { "ParamChange", 0x0200, words ({ 4, 1, 7, 0x3F000000 }), { "param 4 1 7 0.5 from 0" }, {} },
        { "ParamChange one byte short", 0x0200, zeros (15), {}, {} },
        { "ParamChange with version 0", 0x0200, words ({ 4, 1, 8, 0 }), { "param 4 1 8 0 from 0" }, {}, 0 },
        { "ParamChange with version 7", 0x0200, words ({ 4, 1, 9, 0 }), { "param 4 1 9 0 from 0" }, {}, 7 },
        { "AudioStreamStart with extra bytes", 0x0900, words ({ 9, 0xFFFFFFFF, 0xFFFFFFFF }), { "streamStart 0 9" }, {} },
        { "PluginStateSet of size 0", 0x071F, words ({ 1, 2, 0 }) + std::string ("abcd"), {}, {} },
        { "PluginStateSet missing state bytes", 0x071F, words ({ 1, 2, 5 }) + std::string ("abcd"), {}, {} },
        { "PluginStateSet with extra bytes", 0x071F, words ({ 1, 2, 3 }) + std::string ("abcdef"), { "stateSet 1 2 abc" }, {} },
        { "ServerControl with action 9", 0x0730, Bytes { 9, 0, 0, 0 }, { "control 0 9" }, {} },
        { "Reserved0600", 0x0600, words ({ 77 }), { "reserved 77" }, {} },
        { "PluginParamRequest answered with nothing", 0x0713, words ({ 1, 0 }), {}, {} },
        { "PluginParamRequest with an empty state", 0x0713, words ({ 2, 0 }), {}, { { 0x0702, 52300, {} } } },
        { "PluginParamRequest with a state", 0x0713, words ({ 3, 1 }), {},
          { { 0x0702, 52300, {} }, { 0x071D, 16, words ({ 3, 1, 4, 0x04030201 }) } } },
        { "PluginParamRequest with the largest state a frame carries", 0x0713, words ({ 4, 2 }), {},
          { { 0x0702, 52300, {} }, { 0x071D, 4'194'304, {} } } },
        { "PluginParamRequest with a state too large for a frame", 0x0713, words ({ 5, 7 }), {},
          { { 0x0702, 52300, {} }, { 0x071D, 12, words ({ 5, 7, 0 }) } } },
        { "ServerAudioDeviceChange without a handler", 0x0734, zeros (264), {}, { { 0x0731, 132, notSupported } } },
        { "SessionInfoQuery", 0x0102, {}, {}, { { 0x0401, 116, {} } } },
        { "PluginListRequest without a handler", 0x0710, {}, {}, {} },
    };

    RawClient client;
    ASSERT_TRUE (client.greet ("Console A"));
    // Clears the greeting's connect event so each case's list starts empty.
    events.takeAll();

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.what);
        // The case's version goes into the header, so headers with versions 0 and 7 must be
        // handled like version 2.
        ASSERT_TRUE (client.send (frame (testCase.type, testCase.payload, kFrameMagic, testCase.version)));

        for (const auto& expected : testCase.replies)
        {
            const auto reply = client.readFrame (3000);
            ASSERT_TRUE (reply.has_value());
            EXPECT_EQ (reply->type, expected.type);
            EXPECT_EQ (reply->payload.size(), expected.size);

            if (! expected.exactPayload.empty())
            {
                EXPECT_EQ (reply->payload, expected.exactPayload);
            }
        }

        // The command is done before the next one is read: nothing else came.
        EXPECT_TRUE (client.heartbeatIsNextReply());
        // Events must match exactly, which proves a dropped command reached no handler.
        EXPECT_EQ (events.takeAll(), testCase.events);
    }
}

// A header with a wrong magic costs exactly its 20 bytes, and reading resumes at the very next
// byte.
TEST_F (CommandServerTest, AWrongMagicDropsExactlyTwentyBytes)
{
    RawClient client;

    // Read as a Heartbeat only if the wrong magic were accepted.
    ASSERT_TRUE (client.send (frame (0x0004, {}, 0x12345678)));
    ASSERT_TRUE (client.sendFrame (0x0004));
    EXPECT_EQ (nextType (client, 3000), 0x0005);
    // No second answer within 500 ms, so the bad header got none.
    EXPECT_FALSE (client.readFrame (500).has_value());

    // The payload of a dropped header is not skipped: it is read as the next header.
    ASSERT_TRUE (client.send (frame (0x0004, frame (0x0004, {}), 0x0BADF00D)));
    // The bad header's size field says 20, yet the heartbeat nested in its payload is answered, so
    // that size was not used to skip.
    EXPECT_EQ (nextType (client, 3000), 0x0005);
    EXPECT_FALSE (client.readFrame (500).has_value());
}

// A payload of exactly 4,194,304 bytes is read and answered. A header announcing one byte more
// closes the connection before any payload is sent.
TEST_F (CommandServerTest, PayloadsUpToFourMebibytesAreReadAndLargerOnesEndTheConnection)
{
    RawClient client;
    ASSERT_TRUE (client.greet ("Big"));

    ASSERT_TRUE (client.sendFrame (0x0004, zeros (4'194'304)));
    EXPECT_EQ (nextType (client, 5000), 0x0005);

    Bytes header = frame (0x0004, {});
    // Payload size field at bytes 12 to 15 set to 0x00400001, low byte first.
    header[12] = 0x01; header[13] = 0x00; header[14] = 0x40; header[15] = 0x00; // 4,194,305
    ASSERT_TRUE (client.send (header));
    EXPECT_TRUE (client.waitForClose (3000));
    EXPECT_TRUE (events.waitFor ("disconnected Big", 3000));
}

// Ids are slots in greeting order: A at 0, B at 1, C at 2. After A leaves, D takes slot 0, and a
// command sent to id 0 reaches D alone.
TEST_F (CommandServerTest, FreedSlotsAreReusedAndRepliesGoToTheirSlot)
{
    RawClient a, b, c;
    ASSERT_TRUE (a.greet ("A"));
    ASSERT_TRUE (b.greet ("B"));
    ASSERT_TRUE (c.greet ("C"));
    // Slot 2 holds C; an empty slot 3 and the out-of-range -1 both give an empty string.
    EXPECT_EQ (server.getClientAddress (2), "127.0.0.1");
    EXPECT_EQ (server.getClientAddress (3), "");
    EXPECT_EQ (server.getClientAddress (-1), "");

    a.close();
    ASSERT_TRUE (events.waitFor ("disconnected A", 3000));

    RawClient d;
    ASSERT_TRUE (d.greet ("D"));
    server.sendCommand (0, ToviNet::CommandType::WorkerLoad, Bytes (36, 7).data(), 36);

    const auto received = d.readFrame (3000);
    ASSERT_TRUE (received.has_value());
    EXPECT_EQ (received->type, 0x0404);
    EXPECT_EQ (received->payload, Bytes (36, 7));
    EXPECT_TRUE (b.heartbeatIsNextReply());
    EXPECT_TRUE (c.heartbeatIsNextReply());

    // A command handed in by id is answered on that slot's connection.
    ToviNet::CommandHeader heartbeat;
    heartbeat.type = ToviNet::CommandType::Heartbeat;
    // A payload-less command handed in for id 0 is answered on D's socket.
    server.handleIncomingCommand (0, heartbeat, nullptr);
    EXPECT_EQ (nextType (d, 3000), 0x0005);
}

// Stopping closes greeted and ungreeted connections alike and raises no disconnect events. A
// second stop does nothing, and the server can start again on the same port.
TEST_F (CommandServerTest, StopDropsEveryClientWithoutNotificationsAndIsIdempotent)
{
    EXPECT_TRUE (server.start (kCommandPort));

    RawClient greeted, silent;
    ASSERT_TRUE (greeted.greet ("Greeted"));
    ASSERT_TRUE (silent.heartbeatIsNextReply());
    events.takeAll();

    server.stopServer();
    EXPECT_FALSE (server.isRunning());
    EXPECT_TRUE (greeted.waitForClose (1000));
    EXPECT_TRUE (silent.waitForClose (1000));
    server.stopServer();
    EXPECT_TRUE (events.takeAll().empty());

    ASSERT_TRUE (server.start (kCommandPort));
    RawClient again;
    EXPECT_TRUE (again.greet ("Again"));
}

// One thread keeps replacing onParamChange while the connection thread calls it 2000 times, and
// every call must reach one of the installed handlers.
TEST_F (CommandServerTest, HandlersInstalledWhileClientsSendAreSafe)
{
    std::atomic<bool> stop { false };
    std::atomic<int> calls { 0 };

    const auto install = [&] { server.onParamChange = [&calls] (const ToviNet::ParamChangePayload&, int) { ++calls; }; };
    install();

    std::thread installer ([&]
    {
        while (! stop.load())
            install();
    });

    RawClient client;
    ASSERT_TRUE (client.greet ("Busy"));

    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE (client.sendFrame (0x0200, zeros (16)));

    // The heartbeat answer comes only after all 2000 commands were handled, so calls is final when
    // read.
    EXPECT_TRUE (client.heartbeatIsNextReply (5000));
    stop = true;
    installer.join();
    EXPECT_EQ (calls.load(), 2000);
}

// Four clients ask for plug-in lists at once, and only one build may be inside the handler at a
// time.
TEST_F (CommandServerTest, PlugInListsAskedForAtOnceAreBuiltOneAtATime)
{
    constexpr int askers = 4;
    const auto gate = std::make_shared<Gate>();
    const Gate::OpenAtEnd openAtEnd { gate };

    // Every build waits at the gate: while it is shut, a second arrival
    // would be a second build under way.
    server.onPluginListRequest = [gate]
    {
        gate->pass();
        return std::make_unique<ToviNet::PluginListPayload>();
    };

    std::vector<std::unique_ptr<RawClient>> clients;

    for (int i = 0; i < askers; ++i)
    {
        clients.push_back (std::make_unique<RawClient>());
        ASSERT_TRUE (clients.back()->greet ("Asker " + std::to_string (i)));
        ASSERT_TRUE (clients.back()->sendFrame (0x0710));
    }

    ASSERT_TRUE (gate->waitForArrivals (1, 5000));
    // Within 500 ms no second build starts while the first waits at the shut gate.
    EXPECT_FALSE (gate->waitForArrivals (2, 500));
    gate->open();

    for (auto& client : clients)
        EXPECT_TRUE (client->readFrameOfType (0x0700, 5000).has_value());

    // Once the gate opens, all four builds run.
    EXPECT_EQ (gate->arrivals(), askers);
}

// Keeps every logged message so the exact error text can be compared.
class CapturingLogger : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override { messages.add (message); }
    juce::StringArray messages;
};

// Another socket holds the port, so start must fail, log one error and leave the server not
// running.
TEST (CommandServerListen, APortInUseIsReportedAndLeavesTheServerStopped)
{
    const int blocker = ::socket (AF_INET, SOCK_STREAM, 0);
    const int on = 1; // earlier tests leave connections of this port waiting
    ::setsockopt (blocker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (kCommandPort);
    // This bind is what makes the server's own listen on the port fail.
    ASSERT_EQ (::bind (blocker, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (::listen (blocker, 1), 0);

    CapturingLogger logger;
    juce::Logger::setCurrentLogger (&logger);

    ToviNet::ToviCommandServer server;
    EXPECT_FALSE (server.start (kCommandPort));
    EXPECT_FALSE (server.isRunning());

    // The global logger is removed before the local one goes out of scope, so later logging cannot
    // reach a destroyed object.
    juce::Logger::setCurrentLogger (nullptr);
    ::close (blocker);

    // Exactly one message, naming the port.
    EXPECT_EQ (logger.messages, juce::StringArray ("ERROR: ToviCommandServer failed to listen on port 47200"));
}

} // namespace
} // namespace tovi::test

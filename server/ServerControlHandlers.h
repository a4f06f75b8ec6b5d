#pragma once

#include "net/ToviCommandServer.h"
#include "net/ToviProtocol.h"
#include "server/MessageThreadPost.h"
#include "server/ServerLifecycle.h"

#include <functional>
#include <optional>

class EngineSwitch;
struct EngineState;

namespace ToviNet
{
class ToviAudioServer;
} // namespace ToviNet

// A client steering the server as a whole: ServerControl (start, stop and
// restart the server, a remote plug-in scan, live and rehearsal mode),
// ServerAudioInfoRequest (the current format) and ServerAudioDeviceChange
// (a new format, the engine restarted at it when it runs).
//
// Threads: each handler runs on the requesting client's handler thread only
// long enough to post its work; the work runs on the message thread, in
// posting order, while the server object exists. Replies from there go out
// only while the command server runs.
class ServerControlHandlers
{
public:
    struct Services
    {
        ToviNet::ToviCommandServer& commandServer;
        ToviNet::ToviAudioServer& audioServer;
        EngineState& engine;        // the current format
        EngineSwitch& engineSwitch; // message thread here
        bool& liveMode;             // message thread only

        // Message thread.
        std::function<void()> startServer;
        std::function<void()> stopServer;
        std::function<ServerLifecycle::State()> serverState;
        std::function<void (const ToviNet::ToviCommandServer::ClientConnection& client)> scanForPluginsRemote; // may be empty: nothing to start

        PostToMessageThread postToMessageThread;
    };

    explicit ServerControlHandlers (Services servicesToUse) : services_ (std::move (servicesToUse)) {}

    void serverControl (int clientId, ToviNet::ServerControlAction action) const;
    void audioInfoRequest (int clientId) const;

    // True when the change is taken (it is applied later, on the message
    // thread); false, changing nothing, for a block size the engine cannot
    // render or a rate outside 8000 to 384000 Hz.
    bool audioDeviceChange (const ToviNet::ServerAudioDeviceChangePayload& change) const;

    // Fills the command server's three slots.
    static void install (Services services);

    // The reply text of a server control action; empty for an unknown one.
    static const char* replyText (ToviNet::ServerControlAction action) noexcept;

    // The reply text of a start or restart refused because a stop is under
    // way (the server button's); the reply carries success 0.
    static constexpr const char* kStopUnderWayText = "Server is stopping";

    // The format a device change asks for, from the current one (a zero
    // field keeps the current value); nothing when it is the current format
    // (rates within 0.5 Hz count as equal).
    struct Format
    {
        double sampleRate;
        int blockSize;
    };

    static std::optional<Format> requestedFormat (const ToviNet::ServerAudioDeviceChangePayload& change,
                                                  Format current) noexcept;

    // The server-log line of a device change.
    static juce::String deviceChangeLine (Format from, Format to);

private:
    // The connection whose command asked for a reply that is sent later.
    using Requester = ToviNet::ToviCommandServer::ClientConnection;

    // Message thread.
    void carryOut (Requester requester, ToviNet::ServerControlAction action) const;
    void startServerWithItsStreams() const;
    void sendAudioInfo (Requester requester) const;
    void applyDeviceChange (const ToviNet::ServerAudioDeviceChangePayload& change) const;

    Services services_;
};

#pragma once

#include "net/ToviProtocol.h"
#include "server/MessageThreadPost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ClientDialogs;
struct EngineState;

namespace ToviNet
{
class ToviCommandServer;
struct ConnectedClient;
} // namespace ToviNet

// The server core's side of a client session: the session information, a
// client's arrival and any connection's departure (with the rule that
// empties every strip outside live mode), and the start and stop of a
// channel's monitoring over the command connection.
//
// Threads: each handler runs where the command server calls it (see the
// functions). The window's label and the departure rule run on the message
// thread, posted there; tcpAudioTarget is used only under its lock.
class SessionHandlers
{
public:
    struct Services
    {
        EngineState& engine; // format, strips, monitoring FIFOs and their switch
        ToviNet::ToviCommandServer& commandServer;
        std::function<float()> dspLoad;        // the engine's load, 0 to 1; any thread
        const bool& liveMode;                  // message thread only
        juce::CriticalSection& tcpAudioTargetLock;
        juce::String& tcpAudioTarget;          // under tcpAudioTargetLock
        juce::Label& clientsLabel;             // message thread only
        ClientDialogs& dialogs;                // message thread only
        PostToMessageThread postToMessageThread;
    };

    explicit SessionHandlers (Services servicesToUse) : services_ (std::move (servicesToUse)) {}

    // A client handler thread (a request, or right after a Hello's HelloAck).
    ToviNet::SessionInfoPayload sessionInfo() const;

    // While the command server holds its client lock: takes only
    // tcpAudioTargetLock and posts the label update.
    void clientConnected (const ToviNet::ConnectedClient& client) const;

    // The thread that removed the connection: posts the label update, the
    // removal of the dialogs put to that connection and the departure rule
    // (fewer than two counted clients left outside live mode: every slot of
    // every strip is emptied; the remembered names stay).
    void clientDisconnected (const ToviNet::ConnectedClient& client) const;

    // A client handler thread.
    void audioStreamStart (int clientId, const ToviNet::AudioStreamRequestPayload& request) const;
    void audioStreamStop (const ToviNet::AudioStreamRequestPayload& request) const;

    // Fills the command server's five session slots.
    static void install (Services services);

    // The server name sent in the session information: the host name cut
    // before the last ".local" (any case), whole when it has none.
    static juce::String serverNameFromHostName (const juce::String& hostName);

private:
    // Message thread.
    void showClientCount() const;
    void unloadEveryPluginUnlessLive() const;

    Services services_;
};

#pragma once

#include <optional>

class ServerMainComponent;

// Brings up and takes down the side of the server that clients talk to: the
// command server on port 47200 with its handlers, the meter messages, the
// status line and the diagnostics session. The audio engine is switched on
// and off separately.
//
// Each start and stop is a transition of the server object's lifecycle
// (ServerLifecycle): a start only from stopped, a stop only from running, so
// a start never meets a stop under way.
//
// start and stop: message thread. The server button's stop is claimed on
// the message thread and finished on its own thread, which hands the steps
// that touch the window and the message thread's timers to the message
// thread and waits for each (skipping those not yet begun once it is asked
// to exit).
class ServerStartStop
{
public:
    ServerStartStop() = delete;

    static void start (ServerMainComponent& server);
    static void stop (ServerMainComponent& server);

    // Message thread: the server button's stop takes the lifecycle to
    // stopping before its thread switches the engine off, so that no
    // client's start can come in between. Returns whether the server was
    // running; nothing, changing nothing, while a start or stop is under way.
    static std::optional<bool> claimStop (ServerMainComponent& server);

    // The rest of a claimed stop: the server's stop steps when it was
    // running (else the skip line), then stopped. The server button's stop
    // thread, or the message thread when that thread left it undone.
    static void finishClaimedStop (ServerMainComponent& server, bool serverWasRunning);

    // Writes a chain snapshot still waiting for its quiet time, stops the
    // debounce timer and removes the server's chain query. The stop and the
    // server object's destructor each do it.
    static void stopChainSnapshots();

private:
    static void stopSteps (ServerMainComponent& server);
    static void startDiagnostics (ServerMainComponent& server);
    static void checkNodeId();
};

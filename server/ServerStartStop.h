#pragma once

class ServerMainComponent;

// Brings up and takes down the side of the server that clients talk to: the
// command server on port 47200 with its handlers, the meter messages, the
// status line and the diagnostics session. The audio engine is switched on
// and off separately.
//
// start: message thread. stop: message thread, or the server button's stop
// thread, which hands the steps that touch the window and the message
// thread's timers to the message thread and waits for each (skipping those
// not yet begun once it is asked to exit).
class ServerStartStop
{
public:
    ServerStartStop() = delete;

    static void start (ServerMainComponent& server);
    static void stop (ServerMainComponent& server);

    // Writes a chain snapshot still waiting for its quiet time, stops the
    // debounce timer and removes the server's chain query. The stop and the
    // server object's destructor each do it.
    static void stopChainSnapshots();

private:
    static void startDiagnostics (ServerMainComponent& server);
    static void checkNodeId();
};

#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class ServerMainComponent;

// The window's server button, which switches the whole server on and off.
// With the audio engine off, a click starts the command server (when it is
// not running) and then the engine; with the engine on, it stops the engine
// and then the command server on a thread of its own, so that the window
// stays responsive while their threads are joined. The stop is claimed from
// the server's lifecycle when the button is clicked, so nothing starts the
// server until it has finished. The button stays disabled until then.
//
// Threads: serverButtonClicked and finishStop on the message thread. The
// stop thread calls the engine switch and the server stop, which hands its
// window and timer steps to the message thread; what the stop shows at its
// end is posted there too.
class ServerButtonHandler
{
public:
    explicit ServerButtonHandler (ServerMainComponent& server);
    ~ServerButtonHandler();

    ServerButtonHandler (const ServerButtonHandler&) = delete;
    ServerButtonHandler& operator= (const ServerButtonHandler&) = delete;

    void serverButtonClicked();

    // The server object's destructor calls this first: a running stop is
    // asked to leave what it has not begun and waited for, and the server's
    // stop steps it left undone are then carried out here.
    void finishStop();

private:
    class StopThread;

    void startPath();
    void stopPath();

    ServerMainComponent& server_;
    std::unique_ptr<StopThread> stopThread_;
};

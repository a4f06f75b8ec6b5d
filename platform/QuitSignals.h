#pragma once

#include <functional>

namespace tovi::platform
{

// Turns SIGINT and SIGTERM into a normal quit on the message thread. Service
// managers stop a server with SIGTERM, which would otherwise end the process
// without any of its shut-down (the plug-in list would not be saved).
//
// The signal handler only writes one byte to a pipe; the read end is watched
// by JUCE's Linux event loop, which calls onQuitRequested on the message
// thread. The pipe stays open for the life of the process, so a signal that
// arrives after this object is gone is still harmless.
//
// Message thread only; at most one instance at a time.
class QuitSignals
{
public:
    explicit QuitSignals (std::function<void()> onQuitRequested);
    ~QuitSignals();

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;

private:
    void drainPipe();

    std::function<void()> onQuitRequested_;
    int readFd_ = -1;
};

} // namespace tovi::platform

#pragma once

#include <atomic>
#include <mutex>
#include <optional>

// The life of the server that clients talk to, as one state machine:
// stopped, starting, running, stopping. Every start and stop passes through
// it (the constructor's start, a client's ServerControl, the server button,
// the destructor), so that the command server and the audio streams are
// never started and stopped at the same time: a start is taken only from
// stopped, and a stop under way ends before anything can start again.
//
// The engine's server-running flag follows it: set on entering running,
// cleared on leaving it, so that the engine meters exactly while the server
// runs.
//
// Threads: any; each transition is one step under a lock. Starts and the
// beginnings of stops come from the message thread; only the end of a stop
// may come from another thread (the server button's stop thread).
class ServerLifecycle
{
public:
    enum class State
    {
        stopped,
        starting,
        running,
        stopping
    };

    explicit ServerLifecycle (std::atomic<bool>& runningFlagToFollow) : runningFlag_ (runningFlagToFollow) {}

    ServerLifecycle (const ServerLifecycle&) = delete;
    ServerLifecycle& operator= (const ServerLifecycle&) = delete;

    State state() const;

    // stopped -> starting; false, changing nothing, in any other state.
    bool beginStart();

    // starting -> running when the command server listens, else back to
    // stopped.
    void endStart (bool listening);

    // running -> stopping; false, changing nothing, in any other state.
    bool beginStop();

    // For a stop that first switches the audio engine off, which it must do
    // with nothing starting meanwhile: running or stopped -> stopping.
    // Returns whether the server was running; nothing, changing nothing,
    // while a start or a stop is under way.
    std::optional<bool> beginStopFromRest();

    // stopping -> stopped.
    void endStop();

private:
    void enter (State next);

    mutable std::mutex lock_;
    State state_ = State::stopped;
    std::atomic<bool>& runningFlag_;
};

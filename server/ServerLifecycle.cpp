/*
 * Carries out the lifecycle's transitions, each checking and changing the state under lock_, so
 * two threads can never both begin a start or a stop.
 */
#include "server/ServerLifecycle.h"

ServerLifecycle::State ServerLifecycle::state() const
{
    const std::scoped_lock scoped (lock_);
    return state_;
}

bool ServerLifecycle::beginStart()
{
    const std::scoped_lock scoped (lock_);

    if (state_ != State::stopped)
        return false;

    enter (State::starting);
    return true;
}

void ServerLifecycle::endStart (bool listening)
{
    const std::scoped_lock scoped (lock_);

    // In any other state the call does nothing.
    if (state_ == State::starting)
        enter (listening ? State::running : State::stopped);
}

bool ServerLifecycle::beginStop()
{
    const std::scoped_lock scoped (lock_);

    if (state_ != State::running)
        return false;

    enter (State::stopping);
    return true;
}

std::optional<bool> ServerLifecycle::beginStopFromRest()
{
    const std::scoped_lock scoped (lock_);

    if (state_ != State::running && state_ != State::stopped)
        return std::nullopt;

    // Read before enter overwrites the state.
    const bool wasRunning = state_ == State::running;
    enter (State::stopping);
    return wasRunning;
}

void ServerLifecycle::endStop()
{
    const std::scoped_lock scoped (lock_);

    if (state_ == State::stopping)
        enter (State::stopped);
}

// Called only with lock_ held, so the flag changes in the same step as the state.
void ServerLifecycle::enter (State next)
{
    state_ = next;
    // Read by the engine every block and by any thread; no other data is
    // published through it, so the default ordering does.
    runningFlag_.store (next == State::running);
}

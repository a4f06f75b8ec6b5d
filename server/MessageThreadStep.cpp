#include "server/MessageThreadStep.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>

namespace
{

constexpr int kExitPollMs = 20;

// Shared by the waiting worker and the posted message: whichever comes first
// decides whether the step runs.
struct PendingStep
{
    enum class State
    {
        waiting,
        running,
        cancelled
    };

    std::function<void()> step;
    std::mutex lock;
    State state = State::waiting;
    juce::WaitableEvent finished;

    void runIfWanted()
    {
        {
            const std::scoped_lock scoped (lock);
            if (state != State::waiting)
                return;
            state = State::running;
        }

        step();
        finished.signal();
    }

    // True when the step had not begun and now never will.
    bool cancel()
    {
        const std::scoped_lock scoped (lock);
        if (state != State::waiting)
            return false;
        state = State::cancelled;
        return true;
    }
};

} // namespace

bool runOnMessageThread (std::function<void()> step)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        step();
        return true;
    }

    auto pending = std::make_shared<PendingStep>();
    pending->step = std::move (step);

    if (! juce::MessageManager::callAsync ([pending] { pending->runIfWanted(); }))
        return false;

    while (! pending->finished.wait (kExitPollMs))
        if (juce::Thread::currentThreadShouldExit() && pending->cancel())
            return false;

    return true;
}

/*
 * Posts work to the message thread and waits on a manual-reset event, which the work's captured
 * waker signals when the work is destroyed. The wait checks between slices whether the thread has
 * been asked to exit.
 */
#include "server/MessageThreadWait.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <memory>

namespace
{

constexpr int kWaitSliceMs = 50;

// Captured by the posted work: wakes the waiter when the work is destroyed,
// whether it ran to the end, threw, or was dropped without running.
struct WakeWaiterOnExit
{
    explicit WakeWaiterOnExit (std::shared_ptr<juce::WaitableEvent> doneToSignal) : done (std::move (doneToSignal)) {}
    // Signalling in the destructor also covers work that the post drops without running it.
    ~WakeWaiterOnExit() { done->signal(); }

    WakeWaiterOnExit (const WakeWaiterOnExit&) = delete;
    WakeWaiterOnExit& operator= (const WakeWaiterOnExit&) = delete;

    std::shared_ptr<juce::WaitableEvent> done;
};

bool waitFor (juce::WaitableEvent& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();

        // Past the deadline, one last non-blocking look at the event.
        if (remaining <= 0.0)
            return done.wait (0);

        // Waits in slices of at most 50 ms, so an exit request is noticed within one slice.
        if (done.wait (juce::jmin (kWaitSliceMs, static_cast<int> (std::ceil (remaining)))))
            return true;

        if (juce::Thread::currentThreadShouldExit())
            return false;
    }
}

} // namespace

bool runOnMessageThreadAndWait (const PostToMessageThread& post, std::function<void()> work, int timeoutMs)
{
    auto done = std::make_shared<juce::WaitableEvent> (true);

    // The waker is held through a shared_ptr so that the lambda can be copied into a
    // std::function; the event is signalled when the last copy is destroyed.
    post ([waker = std::make_shared<WakeWaiterOnExit> (done), work = std::move (work)]
          {
              try
              {
                  // Any exception is swallowed here; the waker still signals when the lambda is
                  // destroyed.
                  work();
              }
              catch (...)
              {
              }
          });

    return waitFor (*done, timeoutMs);
}

// A worker's step handed to the message thread: it runs there, and a worker
// asked to exit before the step began leaves it unrun.

#include "server/MessageThreadStep.h"
#include "tests/unit/server/ServerObjectTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{

// Hands one step to the message thread from its own thread.
class StepWorker final : public juce::Thread
{
public:
    explicit StepWorker (std::function<void()> stepToRun) : juce::Thread ("StepWorker"), step_ (std::move (stepToRun)) {}
    ~StepWorker() override { stopThread (-1); }

    void run() override
    {
        ran = runOnMessageThread (step_);
        finished = true;
    }

    std::atomic<bool> ran { false };
    std::atomic<bool> finished { false };

private:
    std::function<void()> step_;
};

} // namespace

TEST (MessageThreadStep, AWorkersStepRunsOnTheMessageThreadAndTheWorkerWaitsForIt)
{
    std::atomic<bool> onMessageThread { false };
    StepWorker worker ([&onMessageThread] { onMessageThread = juce::MessageManager::existsAndIsCurrentThread(); });
    worker.startThread();

    EXPECT_TRUE (tovi::test::dispatchUntil ([&] { return worker.finished.load(); }));
    EXPECT_TRUE (worker.ran);
    EXPECT_TRUE (onMessageThread);
}

TEST (MessageThreadStep, AWorkerAskedToExitBeforeTheStepBeganLeavesItUnrun)
{
    std::atomic<int> runs { 0 };
    StepWorker worker ([&runs] { ++runs; });

    // The message thread is busy here (as in a destructor that waits for the
    // worker): the worker is asked to exit and ends without the step.
    worker.startThread();
    worker.signalThreadShouldExit();
    ASSERT_TRUE (worker.waitForThreadToExit (tovi::test::kDispatchLimitMs));
    EXPECT_FALSE (worker.ran);

    // The posted step, delivered later, does nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (tovi::test::kDispatchSliceMs);
    EXPECT_EQ (runs.load(), 0);
}

TEST (MessageThreadStep, OnTheMessageThreadTheStepRunsAtOnce)
{
    int runs = 0;
    EXPECT_TRUE (runOnMessageThread ([&runs] { ++runs; }));
    EXPECT_EQ (runs, 1);
}

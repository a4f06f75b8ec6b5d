#include "engine/ParallelStripRenderer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stdexcept>

namespace
{

constexpr int kJobs = 64;

// Counts, per job, how often it ran in the current block, and which thread
// slots ran jobs.
struct JobLog
{
    std::array<std::atomic<int>, kJobs> runs {};
    std::array<std::atomic<int>, 32> perSlot {};
    std::atomic<int> badSlot { 0 };

    static void job (void* context, int jobIndex, int threadSlot)
    {
        auto& log = *static_cast<JobLog*> (context);
        log.runs[static_cast<size_t> (jobIndex)].fetch_add (1);

        if (threadSlot < 0 || threadSlot >= 32)
            log.badSlot.fetch_add (1);
        else
            log.perSlot[static_cast<size_t> (threadSlot)].fetch_add (1);
    }

    void clearRuns()
    {
        for (auto& r : runs)
            r.store (0);
    }

    bool eachJobRanOnce() const
    {
        for (const auto& r : runs)
            if (r.load() != 1)
                return false;

        return true;
    }
};

} // namespace

TEST (ParallelStripRenderer, WorkerCountFollowsTheLogicalProcessors)
{
    const std::pair<int, int> cases[] = { { 0, 1 }, { 1, 1 }, { 2, 1 }, { 4, 3 }, { 8, 7 }, { 9, 8 }, { 16, 8 }, { 128, 8 } };

    for (const auto& [processors, workers] : cases)
        EXPECT_EQ (ParallelStripRenderer::workerCountFor (processors), workers) << processors;
}

TEST (ParallelStripRenderer, EveryJobRunsExactlyOncePerBlockOnAnyWorkerCount)
{
    for (const int numWorkers : { 1, 3, 7 })
    {
        SCOPED_TRACE (numWorkers);
        ParallelStripRenderer renderer;
        ASSERT_TRUE (renderer.start (numWorkers, 48000.0, 128));
        EXPECT_EQ (renderer.getNumWorkers(), numWorkers);
        EXPECT_TRUE (renderer.isRunning());

        JobLog log;

        for (int block = 0; block < 500; ++block)
        {
            log.clearRuns();
            ASSERT_EQ (renderer.runJobs (&JobLog::job, &log, kJobs, numWorkers), ParallelStripRenderer::Completion::allJobsDone);
            ASSERT_TRUE (log.eachJobRanOnce()) << "block " << block;
        }

        EXPECT_EQ (log.badSlot.load(), 0);

        for (int slot = numWorkers + 1; slot < 32; ++slot)
            EXPECT_EQ (log.perSlot[static_cast<size_t> (slot)].load(), 0);

        renderer.stop();
        EXPECT_EQ (renderer.getNumWorkers(), 0);
        EXPECT_FALSE (renderer.isRunning());
    }
}

TEST (ParallelStripRenderer, StoppedOrNeverStartedRendersSeriallyOnSlotZeroInOrder)
{
    struct OrderLog
    {
        int next = 0;
        bool inOrder = true;
        bool slotZero = true;

        static void job (void* context, int jobIndex, int threadSlot)
        {
            auto& log = *static_cast<OrderLog*> (context);
            log.inOrder = log.inOrder && jobIndex == log.next++;
            log.slotZero = log.slotZero && threadSlot == 0;
        }
    };

    ParallelStripRenderer renderer;

    for (int round = 0; round < 2; ++round)
    {
        OrderLog log;
        EXPECT_EQ (renderer.runJobs (&OrderLog::job, &log, kJobs, 8), ParallelStripRenderer::Completion::allJobsDone);
        EXPECT_EQ (log.next, kJobs);
        EXPECT_TRUE (log.inOrder);
        EXPECT_TRUE (log.slotZero);

        ASSERT_TRUE (renderer.start (2, 44100.0, 512));
        renderer.stop();
    }
}

TEST (ParallelStripRenderer, WakesOnlyTheHelpersABlockAsksFor)
{
    ParallelStripRenderer renderer;
    ASSERT_TRUE (renderer.start (5, 48000.0, 128));

    for (const int helpers : { 0, 1, 3 })
    {
        SCOPED_TRACE (helpers);
        JobLog log;

        for (int block = 0; block < 200; ++block)
        {
            log.clearRuns();
            renderer.runJobs (&JobLog::job, &log, kJobs, helpers);
            ASSERT_TRUE (log.eachJobRanOnce());
        }

        for (int slot = helpers + 1; slot < 32; ++slot)
            EXPECT_EQ (log.perSlot[static_cast<size_t> (slot)].load(), 0) << slot;

        // Let a worker still waking from the last block go back to sleep.
        juce::Thread::sleep (20);
    }
}

TEST (ParallelStripRenderer, WorkersWokenAheadOfABlockTakeItsJobsOrGiveUpAndAreWokenAgain)
{
    ParallelStripRenderer renderer;
    ASSERT_TRUE (renderer.start (4, 48000.0, 128));
    JobLog log;

    // Woken ahead, as the clock thread does before each deadline.
    for (int block = 0; block < 200; ++block)
    {
        log.clearRuns();
        renderer.preWake (4);
        juce::Thread::sleep (block % 3);
        ASSERT_EQ (renderer.runJobs (&JobLog::job, &log, kJobs, 4), ParallelStripRenderer::Completion::allJobsDone);
        ASSERT_TRUE (log.eachJobRanOnce()) << "block " << block;
    }

    // Woken ahead of a block that comes only after they gave up waiting.
    for (int block = 0; block < 3; ++block)
    {
        log.clearRuns();
        renderer.preWake (4);
        juce::Thread::sleep (static_cast<int> (3 * ParallelStripRenderer::kPreWakeSpinLimitNs / 1000000));
        renderer.runJobs (&JobLog::job, &log, kJobs, 4);
        ASSERT_TRUE (log.eachJobRanOnce());
    }

    // Woken ahead of a block that never comes, then stopped.
    renderer.preWake (4);
    const auto stopStart = juce::Time::getMillisecondCounter();
    renderer.stop();
    EXPECT_LT (juce::Time::getMillisecondCounter() - stopStart, 1000u);
    EXPECT_EQ (renderer.getNumWorkers(), 0);
}

TEST (ParallelStripRenderer, RestartsWithNewWorkersAndSurvivesAThrowingJob)
{
    ParallelStripRenderer renderer;
    ASSERT_TRUE (renderer.start (3, 48000.0, 64));
    ASSERT_TRUE (renderer.start (2, 48000.0, 64));
    EXPECT_EQ (renderer.getNumWorkers(), 2);

    struct Throwing
    {
        std::atomic<int> done { 0 };

        static void job (void* context, int jobIndex, int)
        {
            auto& t = *static_cast<Throwing*> (context);
            t.done.fetch_add (1);

            if (jobIndex % 7 == 0)
                throw std::runtime_error ("job failed");
        }
    };

    Throwing throwing;
    EXPECT_EQ (renderer.runJobs (&Throwing::job, &throwing, kJobs, 2), ParallelStripRenderer::Completion::allJobsDone);
    EXPECT_EQ (throwing.done.load(), kJobs);

    JobLog log;
    renderer.runJobs (&JobLog::job, &log, kJobs, 2);
    EXPECT_TRUE (log.eachJobRanOnce());
}

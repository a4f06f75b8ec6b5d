#include "engine/EngineConstants.h"
#include "engine/ParallelStripRenderer.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <tuple>

namespace
{

constexpr int kJobs = 64;

// Enough work per job that a block pays for every helper.
constexpr int64_t kHeavyJobNs = 2 * ParallelStripRenderer::kMinWorkPerThreadNs * (kSvrMaxStripWorkers + 1) / kJobs;

void busyFor (int64_t nanos)
{
    const int64_t end = tovi::platform::monotonicNanos() + nanos;

    while (tovi::platform::monotonicNanos() < end)
    {
    }
}

// Counts, per job, how often it ran in the current block, and which thread
// slots ran jobs; each job works for jobNs.
struct JobLog
{
    std::array<std::atomic<int>, kJobs> runs {};
    std::array<std::atomic<int>, 32> perSlot {};
    std::atomic<int> badSlot { 0 };
    int64_t jobNs = kHeavyJobNs;

    static void job (void* context, int jobIndex, int threadSlot)
    {
        auto& log = *static_cast<JobLog*> (context);
        busyFor (log.jobNs);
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

    void clearSlots()
    {
        for (auto& n : perSlot)
            n.store (0);
    }

    int helperRuns() const
    {
        int n = 0;

        for (size_t slot = 1; slot < perSlot.size(); ++slot)
            n += perSlot[slot].load();

        return n;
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

TEST (ParallelStripRenderer, WakesTheHelpersThatTheWorkPaysFor)
{
    constexpr int64_t perThread = ParallelStripRenderer::kMinWorkPerThreadNs;
    const std::tuple<int64_t, int, int> cases[] = {
        { 0, 7, 0 },
        { perThread - 1, 7, 0 },
        { 2 * perThread - 1, 7, 0 },
        { 2 * perThread, 7, 1 },
        { 5 * perThread + perThread / 2, 7, 4 },
        { 8 * perThread, 7, 7 },
        { 100 * perThread, 7, 7 },
        { 100 * perThread, 3, 3 },
        { 100 * perThread, 0, 0 },
        { 100 * perThread, -1, 0 },
    };

    for (const auto& [workNs, maxHelpers, helpers] : cases)
        EXPECT_EQ (ParallelStripRenderer::helpersPaidFor (workNs, maxHelpers), helpers) << workNs << " ns, at most " << maxHelpers;
}

TEST (ParallelStripRenderer, LightBlocksStayOnTheClockThreadAndHeavyOnesAreShared)
{
    ParallelStripRenderer renderer;
    ASSERT_TRUE (renderer.start (4, 48000.0, 128));
    JobLog log;

    // Light jobs: a run of blocks entirely on the clock thread. A block that
    // the busy machine stretched (a preemption counts as work) may share the
    // next few, so look for a clean run within a bounded number of tries.
    log.jobNs = 0;
    bool lightStayedHome = false;

    for (int attempt = 0; attempt < 50 && ! lightStayedHome; ++attempt)
    {
        log.clearSlots();

        for (int block = 0; block < 20; ++block)
        {
            log.clearRuns();
            renderer.runJobs (&JobLog::job, &log, kJobs, 4);
            ASSERT_TRUE (log.eachJobRanOnce());
        }

        lightStayedHome = log.helperRuns() == 0;
    }

    EXPECT_TRUE (lightStayedHome);

    // Heavy jobs: the renderer measures the work and hands jobs to helpers.
    log.jobNs = kHeavyJobNs;
    log.clearSlots();

    for (int block = 0; block < 1000 && log.helperRuns() == 0; ++block)
    {
        log.clearRuns();
        renderer.runJobs (&JobLog::job, &log, kJobs, 4);
        ASSERT_TRUE (log.eachJobRanOnce());
    }

    EXPECT_GT (log.helperRuns(), 0);
    EXPECT_GE (renderer.getEstimatedWorkNs(), kJobs * kHeavyJobNs);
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

namespace
{

// Heavy jobs, of which the first one that a helper takes in a stalling
// block holds it for kStallNs: a helper whose processor was taken away.
struct StallingJobs
{
    static constexpr int64_t kStallNs = 20000000;

    JobLog log;
    std::atomic<bool> stallArmed { false };
    std::atomic<int> stalls { 0 };

    static void job (void* context, int jobIndex, int threadSlot)
    {
        auto& jobs = *static_cast<StallingJobs*> (context);

        if (threadSlot != 0 && jobs.stallArmed.exchange (false))
        {
            busyFor (kStallNs);
            jobs.stalls.fetch_add (1);
        }

        JobLog::job (&jobs.log, jobIndex, threadSlot);
    }

    void runBlock (ParallelStripRenderer& renderer, bool stalling)
    {
        log.clearRuns();
        stallArmed.store (stalling);
        renderer.runJobs (&job, this, kJobs, 4);
        ASSERT_TRUE (log.eachJobRanOnce());
    }

    // Blocks until helpers take jobs again (bounded).
    bool helpersReturn (ParallelStripRenderer& renderer)
    {
        log.clearSlots();

        for (int block = 0; block < 1000 && log.helperRuns() == 0; ++block)
            runBlock (renderer, false);

        return log.helperRuns() > 0;
    }

    // Stalling blocks, each followed by a plain one so that the stalls
    // never raise the work estimate, until count stalls happened on helpers
    // (a busy machine may leave a block without any), or the renderer
    // stopped sharing its blocks. Returns the stalls.
    int stallHelpers (ParallelStripRenderer& renderer, int count)
    {
        stalls.store (0);

        for (int block = 0; block < 500 && stalls.load() < count; ++block)
        {
            runBlock (renderer, true);
            runBlock (renderer, false);
        }

        return stalls.load();
    }
};

} // namespace

TEST (ParallelStripRenderer, RendersAloneForAWhileWhenHelpersKeepStallingAndTheClockThreadHasRoom)
{
    // A period of 85 ms: the clock thread alone has room for the work. When
    // to rest is HelperStallGuard's to decide, and its own tests pin that
    // down; here stalls (the test's own, and any a busy machine adds) must
    // lead to blocks without helpers, and helpers must come back after them.
    ParallelStripRenderer renderer;
    ASSERT_TRUE (renderer.start (4, 48000.0, 4096));
    StallingJobs jobs;
    ASSERT_TRUE (jobs.helpersReturn (renderer));

    bool rested = false;

    for (int window = 0; window < 5 && ! rested; ++window)
    {
        jobs.stallHelpers (renderer, HelperStallGuard::kStallsBeforeRest);
        jobs.log.clearSlots();

        for (int block = 0; block < 50; ++block)
            jobs.runBlock (renderer, false);

        rested = jobs.log.helperRuns() == 0;
    }

    ASSERT_TRUE (rested);

    // The rest ends: light blocks run through it quickly, then the heavy
    // work pays for helpers again.
    jobs.log.jobNs = 0;

    for (int block = 0; block < HelperStallGuard::kRestBlocks; ++block)
        jobs.runBlock (renderer, false);

    jobs.log.jobNs = kHeavyJobNs;
    EXPECT_TRUE (jobs.helpersReturn (renderer));
}

TEST (ParallelStripRenderer, KeepsItsHelpersThroughStallsWhenTheClockThreadAloneWouldBeShortOfThePeriod)
{
    // A period of 2.7 ms: the heavy work alone would take more than half of it.
    ParallelStripRenderer renderer;
    ASSERT_TRUE (renderer.start (4, 48000.0, 128));
    StallingJobs jobs;
    ASSERT_TRUE (jobs.helpersReturn (renderer));

    ASSERT_EQ (jobs.stallHelpers (renderer, 2 * HelperStallGuard::kStallsBeforeRest),
               2 * HelperStallGuard::kStallsBeforeRest);
    jobs.log.clearSlots();

    for (int block = 0; block < 50; ++block)
        jobs.runBlock (renderer, false);

    EXPECT_GT (jobs.log.helperRuns(), 0);
}

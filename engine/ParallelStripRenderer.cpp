#include "engine/ParallelStripRenderer.h"

#include "engine/EngineConstants.h"
#include "platform/CpuPause.h"
#include "platform/MonotonicClock.h"
#include "platform/RealtimeScheduling.h"
#include "platform/ThreadLauncher.h"

namespace
{

constexpr int kWorkerWaitMs = 100;
constexpr int kWorkerStopWaitMs = 500;
constexpr int64_t kWorkerFallbackPeriodNs = 2670000;
constexpr int64_t kStopFallbackPeriodNs = 5333000;

int64_t periodNanos (int blockSize, double sampleRate, int64_t fallbackNs) noexcept
{
    if (blockSize <= 0 || sampleRate <= 0.0)
        return fallbackNs;

    return static_cast<int64_t> (blockSize / sampleRate * 1.0e9);
}

} // namespace

ParallelStripRenderer::ParallelStripRenderer() = default;

ParallelStripRenderer::~ParallelStripRenderer()
{
    stop();
}

int ParallelStripRenderer::workerCountFor (int logicalProcessors) noexcept
{
    return logicalProcessors >= 2 ? juce::jmin (logicalProcessors, kSvrMaxStripWorkers + 1) - 1 : 1;
}

int ParallelStripRenderer::helpersPaidFor (int64_t workNs, int maxHelpers) noexcept
{
    const int64_t threads = juce::jmax<int64_t> (1, workNs / kMinWorkPerThreadNs);
    return static_cast<int> (juce::jlimit<int64_t> (0, juce::jmax (0, maxHelpers), threads - 1));
}

int ParallelStripRenderer::helpersForNextBlock (int maxHelpers) const noexcept
{
    if (stallGuard.rendersAlone())
        return 0;

    return helpersPaidFor (estimatedWorkNs, juce::jmin (maxHelpers, static_cast<int> (workers.size())));
}

void ParallelStripRenderer::noteBlockWork (int64_t workNs) noexcept
{
    // Up as soon as two blocks in a row were heavier, so that a plug-in
    // loaded into a light engine gets its helpers at once, but a single block
    // that a preemption stretched does not wake them for a light load; down
    // by a sixteenth of the gap per block, so that one light block (a
    // plug-in that skipped its work) does not leave the next heavy one to the
    // clock thread alone.
    const int64_t lastTwoAtLeast = juce::jmin (workNs, lastBlockWorkNs);
    lastBlockWorkNs = workNs;

    if (lastTwoAtLeast >= estimatedWorkNs)
        estimatedWorkNs = lastTwoAtLeast;
    else if (workNs < estimatedWorkNs)
        estimatedWorkNs -= (estimatedWorkNs - workNs) / 16;
}

bool ParallelStripRenderer::start (int numWorkers, double sampleRateToUse, int blockSizeToUse)
{
    stop();

    sampleRate = sampleRateToUse;
    blockSize = blockSizeToUse;
    stallGuard.reset (periodNanos (blockSize, sampleRate, kStopFallbackPeriodNs));

    bool allStarted = true;

    for (int k = 0; k < juce::jlimit (1, kSvrMaxStripWorkers, numWorkers); ++k)
    {
        // Numbered by position, so that the slots stay 1 to n even when a
        // start fails.
        auto worker = std::make_unique<Worker> (*this, static_cast<int> (workers.size()));

        if (tovi::platform::startThread (*worker, tovi::platform::ThreadClass::high))
            workers.push_back (std::move (worker));
        else
            allStarted = false;
    }

    // Release: the workers vector is complete before the clock thread can
    // see the renderer armed (the clock thread starts later anyway).
    running.store (true, std::memory_order_release);
    return allStarted;
}

void ParallelStripRenderer::stop()
{
    running.store (false, std::memory_order_release);

    for (auto& worker : workers)
    {
        worker->signalThreadShouldExit();
        worker->wake();
    }

    // A worker inside a slow plug-in call is waited for, never killed: a
    // thread killed inside a plug-in leaves its locks and heap in pieces.
    for (auto& worker : workers)
        if (! worker->waitForThreadToExit (kWorkerStopWaitMs))
            worker->waitForThreadToExit (-1);

    while (! workers.empty())
        workers.pop_back();
}

ParallelStripRenderer::Completion ParallelStripRenderer::runJobs (JobFn fn, void* context, int numJobsToRun, int maxHelpers) noexcept
{
    const int helpers = helpersForNextBlock (maxHelpers);
    const int64_t blockStartNs = tovi::platform::monotonicNanos();
    stallGuard.startBlock();

    if (! running.load (std::memory_order_acquire) || helpers <= 0 || numJobsToRun > kMaxJobs)
    {
        for (int j = 0; j < numJobsToRun; ++j)
            runJobGuarded (fn, context, j, 0);

        const int64_t workNs = tovi::platform::monotonicNanos() - blockStartNs;
        stallGuard.noteSoloBlock (workNs);
        noteBlockWork (workNs);
        return Completion::allJobsDone;
    }

    // Relaxed: published by the release stores of pending and the ranges
    // below; a worker reads them only after claiming a job of this block.
    jobFn.store (fn, std::memory_order_relaxed);
    jobCtx.store (context, std::memory_order_relaxed);
    // Relaxed: a stale value only wakes a worker too many or too few, and the
    // jobs are claimed by whoever is awake.
    helpersWanted.store (helpers, std::memory_order_relaxed);
    // Relaxed: a job adds its time before it counts itself done (a release),
    // and no job of this block can be claimed before its range is open.
    blockWorkNs.store (0, std::memory_order_relaxed);
    // pending is set before the ranges open, so that a worker that wakes
    // late from an earlier signal either finds no job or one already counted.
    pending.store (numJobsToRun, std::memory_order_release);

    // Relaxed: only preWake (this thread) writes preWokenBlock.
    const uint32_t block = blocksPublished.load (std::memory_order_relaxed) + 1;
    openRanges (numJobsToRun, helpers + 1, block);
    const bool wokenAhead = preWokenBlock.load (std::memory_order_relaxed) == block;
    // Release: a worker spinning for this block sees its jobs published.
    blocksPublished.store (block, std::memory_order_release);

    if (wokenAhead)
        handOverToWaitingHelpers();
    else
        wakeHelpersOf (0);

    claimAndRun (0);

    // Acquire: once pending reads 0, every job's writes to its bus are visible.
    while (pending.load (std::memory_order_acquire) > 0 && running.load (std::memory_order_relaxed))
        tovi::platform::cpuPause();

    if (pending.load (std::memory_order_acquire) > 0)
        return finishAbandonedBlock (blockStartNs);

    stallGuard.noteHelpedBlock (tovi::platform::monotonicNanos() - blockStartNs, estimatedWorkNs);
    // Relaxed: every job added its time before the release of its count.
    noteBlockWork (blockWorkNs.load (std::memory_order_relaxed));
    return Completion::allJobsDone;
}

void ParallelStripRenderer::openRanges (int numJobsToRun, int numThreads, uint32_t block) noexcept
{
    const uint32_t generation = (block & 0xffffu) << 16;

    // Relaxed: read by threads woken for this block (the wake-up or the
    // block number orders it); a stale count only makes a late worker help
    // with fewer ranges.
    numRanges.store (numThreads, std::memory_order_relaxed);

    for (int r = 0; r < numThreads; ++r)
    {
        auto& range = ranges[static_cast<size_t> (r)];
        const int length = juce::jmax (0, numJobsToRun - r + numThreads - 1) / numThreads;
        // Relaxed: published by the release that opens the range.
        range.stride.store (numThreads, std::memory_order_relaxed);
        range.end.store (generation | static_cast<uint32_t> (length), std::memory_order_relaxed);
        range.next.store (generation, std::memory_order_release);
    }
}

int ParallelStripRenderer::claimFrom (int r) noexcept
{
    auto& range = ranges[static_cast<size_t> (r)];
    // Acquire: a claim from the counter that a block opened sees the block's
    // end, job function and context, stored before it was opened.
    const uint32_t claimed = range.next.fetch_add (1, std::memory_order_acquire);
    const uint32_t end = range.end.load (std::memory_order_relaxed);

    if ((claimed >> 16) != (end >> 16) || claimed >= end)
        return -1;

    return r + static_cast<int> (claimed & 0xffffu) * range.stride.load (std::memory_order_relaxed);
}

void ParallelStripRenderer::wakeHelpersOf (int treeIndex) noexcept
{
    // The render threads form a binary tree (the clock thread is its root,
    // worker k is node k + 1): each wakes at most two others, so the clock
    // thread pays two wake-ups per block instead of one per worker, and the
    // rest spread over the workers already awake.
    const int wanted = helpersWanted.load (std::memory_order_relaxed);

    for (int child = 2 * treeIndex + 1; child <= 2 * treeIndex + 2; ++child)
        if (child - 1 < wanted)
            workers[static_cast<size_t> (child - 1)]->wake();
}

void ParallelStripRenderer::preWake (int maxHelpers) noexcept
{
    const int helpers = helpersForNextBlock (maxHelpers);

    if (! running.load (std::memory_order_acquire) || helpers <= 0)
        return;

    helpersWanted.store (helpers, std::memory_order_relaxed);
    preWokenBlock.store (blocksPublished.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);

    // Release: a woken worker that sees its flag also sees the block number.
    for (int k = 0; k < helpers; ++k)
        workers[static_cast<size_t> (k)]->waitingForBlock.store (true, std::memory_order_release);

    // Every one directly, not down the tree: ahead of the block the clock
    // thread has time for the wake-ups, and on a virtual machine each level
    // of the tree adds a wake-up of about 100 us, which the last helpers
    // would still be waiting for when the block starts.
    for (int k = 0; k < helpers; ++k)
        workers[static_cast<size_t> (k)]->wake();
}

void ParallelStripRenderer::handOverToWaitingHelpers() noexcept
{
    // A worker still waiting spins on the block number and finds the jobs by
    // itself; one that gave up (or never got as far) is woken again.
    const int wanted = helpersWanted.load (std::memory_order_relaxed);

    for (int k = 0; k < wanted; ++k)
    {
        auto& worker = *workers[static_cast<size_t> (k)];
        bool waiting = true;

        if (! worker.waitingForBlock.compare_exchange_strong (waiting, false, std::memory_order_acq_rel))
            worker.wake();
    }
}

bool ParallelStripRenderer::waitForPreWokenBlock (Worker& worker) noexcept
{
    // Acquire: pairs with preWake's release of the flag.
    if (! worker.waitingForBlock.load (std::memory_order_acquire))
        return true;

    const uint32_t block = preWokenBlock.load (std::memory_order_relaxed);
    const int64_t giveUpNs = tovi::platform::monotonicNanos() + kPreWakeSpinLimitNs;

    // Acquire: the block's jobs are published before its number.
    while (static_cast<int32_t> (blocksPublished.load (std::memory_order_acquire) - block) < 0)
    {
        if (worker.threadShouldExit() || tovi::platform::monotonicNanos() > giveUpNs)
        {
            bool waiting = true;

            // Gave up first: runJobs will wake the worker for the block.
            if (worker.waitingForBlock.compare_exchange_strong (waiting, false, std::memory_order_acq_rel))
                return false;

            // runJobs got there first: the block is published, or about to be.
            while (static_cast<int32_t> (blocksPublished.load (std::memory_order_acquire) - block) < 0)
                tovi::platform::cpuPause();

            return true;
        }

        tovi::platform::cpuPause();
    }

    return true;
}

void ParallelStripRenderer::claimAndRun (int threadSlot) noexcept
{
    // One clock read per job: each job's time runs from the end of the last.
    int64_t sinceNs = tovi::platform::monotonicNanos();
    const int count = juce::jlimit (1, static_cast<int> (ranges.size()), numRanges.load (std::memory_order_relaxed));

    // Its own range first, then the next ones, where a late helper left jobs.
    for (int step = 0; step < count; ++step)
    {
        const int r = (threadSlot + step) % count;

        for (int j = claimFrom (r); j >= 0; j = claimFrom (r))
        {
            runJobGuarded (jobFn.load (std::memory_order_relaxed), jobCtx.load (std::memory_order_relaxed), j, threadSlot);

            const int64_t doneNs = tovi::platform::monotonicNanos();
            blockWorkNs.fetch_add (doneNs - sinceNs, std::memory_order_relaxed);
            sinceNs = doneNs;

            // Release: the job's writes are visible to the thread that sees the count drop.
            pending.fetch_sub (1, std::memory_order_release);
        }
    }
}

void ParallelStripRenderer::runJobGuarded (JobFn fn, void* context, int jobIndex, int threadSlot) noexcept
{
    // A job that throws counts as done: nothing may unwind out of a render thread.
    try
    {
        fn (context, jobIndex, threadSlot);
    }
    catch (...)
    {
    }
}

ParallelStripRenderer::Completion ParallelStripRenderer::finishAbandonedBlock (int64_t blockStartNs) noexcept
{
    // The renderer was stopped while jobs were still pending: the clock thread
    // takes what it can within the period and then gives the rest up.
    const int64_t periodNs = periodNanos (blockSize, sampleRate, kStopFallbackPeriodNs);
    const int64_t takeLimitNs = periodNs * kSvrRenderTakeFraction / 100;
    const int64_t waitLimitNs = periodNs * kSvrRenderWaitFraction / 100;

    auto elapsed = [blockStartNs] { return tovi::platform::monotonicNanos() - blockStartNs; };

    const int count = numRanges.load (std::memory_order_relaxed);

    for (int r = 0; r < count && elapsed() <= takeLimitNs; ++r)
    {
        for (int j = claimFrom (r); j >= 0; j = claimFrom (r))
        {
            // A job claimed after the limit is left out of the block.
            if (elapsed() > takeLimitNs)
                break;

            runJobGuarded (jobFn.load (std::memory_order_relaxed), jobCtx.load (std::memory_order_relaxed), j, 0);
            pending.fetch_sub (1, std::memory_order_release);
        }
    }

    while (pending.load (std::memory_order_acquire) > 0 && elapsed() <= waitLimitNs)
        tovi::platform::cpuPause();

    if (pending.load (std::memory_order_acquire) == 0)
        return Completion::allJobsDone;

    pending.store (0, std::memory_order_relaxed);
    return Completion::abandoned;
}

//==============================================================================
ParallelStripRenderer::Worker::Worker (ParallelStripRenderer& owner, int workerIndex)
    : juce::Thread ("ToviLive-StripWorker-" + juce::String (workerIndex)),
      renderer (owner),
      slot (workerIndex + 1)
{
}

ParallelStripRenderer::Worker::~Worker()
{
    signalThreadShouldExit();
    wake();
    waitForThreadToExit (-1);
}

void ParallelStripRenderer::Worker::applyScheduling()
{
    using namespace tovi::platform;

    setUserInteractiveQos();

    const int64_t periodNs = periodNanos (renderer.blockSize, renderer.sampleRate, kWorkerFallbackPeriodNs);
    const int64_t computationNs = static_cast<int64_t> (static_cast<double> (periodNs) * kSvrRtComputationShare);
    const bool policyOk = setTimeConstraintPolicy (juce::jmax<int64_t> (1, periodNs), juce::jmax<int64_t> (1, computationNs)) == 0;
    const int64_t periodReadBack = readTimeConstraintPeriodNs();
    const int qosClass = currentQosClass();
    const bool qosMatch = qosClass == kQosClassUserInteractive;

    juce::Logger::writeToLog ("[ECORE-LOG] slot=" + juce::String (slot)
                              + " threadId=" + juce::String (currentThreadSystemId())
                              + " cpuId=-1"
                              + " qosClass=" + juce::String (qosClass)
                              + " qosMatch=" + (qosMatch ? "1" : "0")
                              + " policyOk=" + (policyOk ? "1" : "0")
                              + " wgJoined=0"
                              + " affinityFallback=" + ((! qosMatch || ! policyOk) ? "1" : "0")
                              + " periodTicks=" + juce::String (periodReadBack)
                              + " qosClassUnspec=expected_after_time_constraint");
    juce::Logger::writeToLog ("[ECORE-LOG-WG] slot=" + juce::String (slot) + " wgJoined=0");
}

void ParallelStripRenderer::Worker::run()
{
    applyScheduling();

    while (! threadShouldExit())
    {
        const bool signalled = semaphore.waitFor (kWorkerWaitMs);

        if (threadShouldExit())
            return;

        // A signal from an earlier block may wake the worker after its jobs
        // were taken: the claim then simply finds nothing.
        if (signalled)
        {
            // Woken ahead of a block, the others were woken too.
            if (! waitingForBlock.load (std::memory_order_acquire))
                renderer.wakeHelpersOf (slot);

            if (renderer.waitForPreWokenBlock (*this))
                renderer.claimAndRun (slot);
        }
    }
}

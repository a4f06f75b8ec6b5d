#pragma once

#include "engine/EngineConstants.h"
#include "engine/HelperStallGuard.h"
#include "platform/WorkerSemaphore.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Hands the jobs of one block (one job per strip) to a pool of worker
// threads and to the engine clock thread itself. Each render thread has a
// slot (0 for the engine clock thread, k + 1 for worker k) and, in a block
// of n render threads, a range of its own: every n-th job, from the job
// numbered like its slot, so that the strips in use, often the first ones,
// spread over the threads. It claims the jobs of its range from the range's
// atomic counter, then helps with the other ranges. Each job runs
// exactly once per block, on whichever render thread claims it; while the
// number of helpers stays the same, a strip renders on the same thread
// block after block, its plug-ins' memory in that processor's cache.
//
// The renderer times the work of every block and wakes only the helpers
// that recent work pays for: a block too light to share is rendered on the
// engine clock thread alone. It also counts the blocks that helpers made
// slower than the clock thread alone would have been, because one of them
// stalled with a job in hand; where they are frequent and the clock thread
// alone has room in the period, it renders alone for a while (see
// HelperStallGuard).
//
// Threads: start and stop run on the thread that switches the engine, and
// only while no engine clock thread runs. runJobs runs on the engine clock
// thread only: no allocation, no lock; it wakes the workers through their
// semaphores.
class alignas (64) ParallelStripRenderer
{
public:
    using JobFn = void (*) (void* context, int jobIndex, int threadSlot);

    enum class Completion
    {
        allJobsDone,
        // The renderer was stopped under the block: some jobs may not have
        // run and a worker may still be inside one.
        abandoned
    };

    class Worker;

    ParallelStripRenderer();
    ~ParallelStripRenderer();

    ParallelStripRenderer (const ParallelStripRenderer&) = delete;
    ParallelStripRenderer& operator= (const ParallelStripRenderer&) = delete;

    // min(logical processors, 9) - 1 workers, at least 1.
    static int workerCountFor (int logicalProcessors) noexcept;

    // The helpers that a block of workNs of work pays for, at most
    // maxHelpers: every render thread, the clock thread included, gets at
    // least kMinWorkPerThreadNs of it.
    static int helpersPaidFor (int64_t workNs, int maxHelpers) noexcept;

    // A helper costs its wake-up, the move of the plug-ins' memory between
    // processors and the risk that it stalls with a job in hand, which
    // the clock thread then waits for; below this much work per thread it
    // costs more than it saves.
    static constexpr int64_t kMinWorkPerThreadNs = 100000;

    // Ends the workers of an earlier start, takes the format (for the
    // workers' scheduling and the stop fallback), starts numWorkers workers
    // (1 to kSvrMaxStripWorkers) and arms the renderer. Returns false when a worker could not be
    // started; the ones that did start serve.
    bool start (int numWorkers, double sampleRateToUse, int blockSizeToUse);

    // Disarms, wakes and joins every worker, then deletes them. The renderer
    // stays usable for the next start.
    void stop();

    int getNumWorkers() const noexcept { return static_cast<int> (workers.size()); }
    bool isRunning() const noexcept { return running.load (std::memory_order_acquire); }

    // Engine clock thread, shortly before a block is due: wakes the workers
    // that runJobs will want for it (at most maxHelpers) ahead of it, so that
    // they are running when the jobs come. A woken worker spins for the block
    // for at most kPreWakeSpinLimitNs and then goes back to sleep.
    void preWake (int maxHelpers) noexcept;

    // Engine clock thread: runs jobs 0 to numJobs - 1 (at most kMaxJobs)
    // and returns when all are done. Armed, they are shared between the
    // calling thread (slot 0)
    // and the workers that the recent work pays for, at most maxHelpers,
    // woken for the block (or before it by preWake); otherwise, or with no
    // helper wanted, the calling thread runs them in order.
    Completion runJobs (JobFn fn, void* context, int numJobs, int maxHelpers) noexcept;

    // Engine clock thread: the work of recent blocks, the time that all
    // render threads together spent in their jobs. It follows two heavier
    // blocks in a row at once and a lighter one slowly.
    int64_t getEstimatedWorkNs() const noexcept { return estimatedWorkNs; }

    // How long a worker woken ahead of a block waits for it: the lead of the
    // wake-up plus the clock thread's own lateness.
    static constexpr int64_t kPreWakeSpinLimitNs = 1000000;

    static constexpr int kMaxJobs = 0xffff;

private:
    int helpersForNextBlock (int maxHelpers) const noexcept;
    void noteBlockWork (int64_t workNs) noexcept;
    void openRanges (int numJobs, int numThreads, uint32_t block) noexcept;
    int claimFrom (int range) noexcept;
    void claimAndRun (int threadSlot) noexcept;
    void wakeHelpersOf (int treeIndex) noexcept;
    void handOverToWaitingHelpers() noexcept;
    bool waitForPreWokenBlock (Worker& worker) noexcept;
    Completion finishAbandonedBlock (int64_t blockStartNs) noexcept;
    static void runJobGuarded (JobFn fn, void* context, int jobIndex, int threadSlot) noexcept;

    // The jobs of one render thread in a block: jobs first, first + stride,
    // and so on. next and end hold the block's generation (its number's low
    // 16 bits) in the high half and a position in the range in the low half,
    // so that a claim from the counter of an earlier block (a worker that
    // woke late) never matches this block's end.
    struct alignas (64) JobRange
    {
        std::atomic<uint32_t> next { 0 };
        std::atomic<uint32_t> end { 0 };
        std::atomic<int> stride { 1 };
    };

    // Jobs of the current block not yet finished: on a cache line of its
    // own, like each range, since every render thread hits it.
    alignas (64) std::atomic<int> pending { 0 };
    std::array<JobRange, kSvrMaxStripWorkers + 1> ranges;
    // Time spent in the current block's jobs, added by each job's thread.
    alignas (64) std::atomic<int64_t> blockWorkNs { 0 };

    alignas (64) std::atomic<bool> running { false };
    std::atomic<int> numRanges { 0 };
    // Workers woken for the current block: the first helpersWanted ones.
    std::atomic<int> helpersWanted { 0 };
    // Blocks published so far, and the block the last preWake was for.
    std::atomic<uint32_t> blocksPublished { 0 };
    std::atomic<uint32_t> preWokenBlock { 0 };
    std::atomic<JobFn> jobFn { nullptr };
    std::atomic<void*> jobCtx { nullptr };

    std::vector<std::unique_ptr<Worker>> workers;
    // Engine clock thread only.
    int64_t estimatedWorkNs = 0;
    int64_t lastBlockWorkNs = 0;
    HelperStallGuard stallGuard;
    double sampleRate = 48000.0;
    int blockSize = 64;
};

// One render worker: sleeps on its semaphore, wakes for a block, claims jobs
// until none is left.
class ParallelStripRenderer::Worker final : public juce::Thread
{
public:
    Worker (ParallelStripRenderer& owner, int workerIndex);
    ~Worker() override;

    void run() override;

    // Any thread: wakes the worker (a POSIX semaphore post).
    void wake() noexcept { semaphore.signal(); }

    int getIndex() const noexcept { return slot - 1; }

    int getSlot() const noexcept { return slot; }

private:
    void applyScheduling();

    ParallelStripRenderer& renderer;
    const int slot;
    tovi::platform::WorkerSemaphore semaphore;

    // Set by preWake before the worker is woken ahead of a block; whoever
    // clears it (the worker giving up, or runJobs finding it still waiting)
    // decides whether the worker still has to be woken for the block.
    std::atomic<bool> waitingForBlock { false };

    friend class ParallelStripRenderer;
};

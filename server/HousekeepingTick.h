#pragma once

#include "diagnostics/ContentionSampler.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

class AudioWorkerLoadSampler;
class EngineSwitch;
class RtLogRing;
struct ServerControls;
struct ChannelReorderState;
struct EngineState;

namespace ToviNet
{
class ToviCommandServer;
struct AudioPacketCounters;
} // namespace ToviNet

// The server's 100 ms housekeeping: drains the real-time log ring, reports
// refused server-log calls, move/swap statistics and a move/swap that does
// not end, samples the resident memory, the engine's callback jitter and the
// socket drops, captures the state of plug-ins whose parameters changed (the
// state a silent reload restores), derives the engine load and refreshes the
// load, format and clients labels, sends WorkerLoad to the clients once a
// second, and samples the strips' lock contention.
//
// Each periodic step runs when its period has passed on the monotonic clock
// since it last ran, so the first tick runs them all and setting the time of
// day back or ahead holds none of them up; WorkerLoad and the contention
// sample run on every tenth tick.
//
// Threads: message thread only. It reads what other threads write through
// atomics and the lock-free log ring; it takes a strip's plug-in lock for
// one slot's capture and the contention log's lock for one append, never
// both at once.
class HousekeepingTick
{
public:
    static constexpr int64_t kSvrReorderStatsPeriodMs = 10'000;
    static constexpr int64_t kObsWindowMs = 10'000;
    static constexpr int64_t kJitterPeriodMs = 1000;
    static constexpr int64_t kStateCapturePeriodMs = 1000;
    static constexpr int kSvrJitterHistorySize = 10;
    static constexpr int kTicksPerSecond = 10;
    static constexpr int64_t kSvrSatPeerFreshMs = 5000;

    // The clocks the tick reads; tests put their own in.
    struct Clocks
    {
        // Milliseconds that only ever grow: every period and age.
        std::function<int64_t()> monotonicMs;
        // Milliseconds since 1970: the times of the contention log's entries.
        std::function<int64_t()> wallMs;

        static Clocks system();
    };

    struct Services
    {
        EngineState& engine;
        ChannelReorderState& reorder;
        RtLogRing& rtLog;
        ToviNet::ToviCommandServer& commandServer;
        ToviNet::AudioPacketCounters& packetCounters;
        EngineSwitch& engineSwitch;
        ServerControls& controls;
        std::atomic<float>& dspLoad;                        // written only here
        std::function<AudioWorkerLoadSampler*()> loadSampler; // null while there is none
        Clocks clocks = Clocks::system();
    };

    explicit HousekeepingTick (Services servicesToUse) : services_ (std::move (servicesToUse)) {}

    void tick();

    // Clients that count: greeted, not sync clients, while the server runs,
    // plus a control-socket peer heard within the last 5 s (nowMs on the
    // monotonic clock).
    int countClients (int64_t nowMs) const;

private:
    bool controlPeerCounted (int64_t nowMs) const;
    void reportRefusedServerLogCalls();
    void reportReorderStatistics (int64_t nowMs);
    void sampleResidentMemory (int64_t nowMs);
    void watchReorder();
    void sampleCallbackJitter (int64_t nowMs);
    void reportSocketDrops (int64_t nowMs);
    void captureChangedStates (int64_t nowMs);
    void updateLoadAndLabels();
    void sendWorkerLoad();
    void sampleContention();

    Services services_;

    int64_t reorderStatsLastMs_ = 0;
    int64_t rssSampleLastMs_ = 0;
    int64_t jitterStatsLastMs_ = 0;
    int64_t obsWindowLastMs_ = 0;
    int64_t stateCaptureLastMs_ = 0;
    std::array<double, kSvrJitterHistorySize> jitterMeanHistoryMs_ {};
    int jitterMeanHistoryIdx_ = 0;
    int jitterMeanHistoryCount_ = 0;
    uint64_t obsPrevGapCount_ = 0;
    uint64_t obsPrevLateDiscardCount_ = 0;
    uint64_t obsPrevReorderCount_ = 0;
    int workerLoadTick_ = 0;
    int lockMonTick_ = 0;
    ContentionSampler contention_;
};

/*
 * Runs the server's periodic message-thread chores from one tick() call, each step reading and
 * resetting counters that the engine, the reorder logic and the packet receiver keep as atomics.
 * Each timed step keeps its own last-run time in a member and asks periodElapsed whether to run,
 * and two counters gate the once-a-second steps. Reports go to the server log, the patch logger or
 * the contention sampler. The other outputs are the stored DSP load, three labels and a WorkerLoad
 * broadcast. The jitter step fills a small ring of per-second means that the socket-drop report
 * sorts into percentiles.
 */
#include "server/HousekeepingTick.h"

#include "diagnostics/AudioWorkerLoadSampler.h"
#include "diagnostics/PatchLogger.h"
#include "diagnostics/ReorderLogCoalescer.h"
#include "diagnostics/ResidentMemory.h"
#include "diagnostics/RtLogRing.h"
#include "diagnostics/ServerLog.h"
#include "engine/EngineState.h"
#include "engine/EngineSwitch.h"
#include "engine/ServerChannelStrip.h"
#include "net/AudioPacketCounters.h"
#include "net/ToviCommandServer.h"
#include "platform/MonotonicClock.h"
#include "server/ChannelReorderState.h"
#include "server/ServerControls.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

// Ages of a running move/swap at which the watchdog logs an error, a warning or an info line; the
// largest one passed decides the level.
constexpr int64_t kSvrReorderWatchdogHangNs = 2000 * tovi::platform::kNanosPerMilli;
constexpr int64_t kSvrReorderWatchdogWarnNs = 500 * tovi::platform::kNanosPerMilli;
constexpr int64_t kSvrReorderWatchdogInfoNs = 100 * tovi::platform::kNanosPerMilli;
// The window length that every socket-drop and jitter report states, in milliseconds.
constexpr uint64_t kObsWindowReportMs = 10'000;
constexpr double kNanosPerMicro = 1000.0;
constexpr double kNanosPerMilliD = 1'000'000.0;
constexpr double kMicrosPerSecond = 1'000'000.0;

// A plain named function that is handed to the log ring's drain and to the coalescer as their log
// sink.
void serverLog (const juce::String& line)
{
    toviServerLog (line);
}

// Whether a period has passed since last (0: never ran); if so, last
// becomes now.
bool periodElapsed (int64_t& last, int64_t nowMs, int64_t periodMs) noexcept
{
    // With periodMs 1000 and last 5000, nowMs 5999 is refused and 6000 runs and stores 6000.
    if (last != 0 && nowMs - last < periodMs)
        return false;

    last = nowMs;
    return true;
}

// Every tenth call is true (the tenth, the twentieth, ...).
bool tenthTick (int& counter) noexcept
{
    // With kTicksPerSecond 10 the counter counts 0 to 9 and resets on the call that finds it at 9,
    // so at 100 ms ticks this is once a second.
    if (counter < HousekeepingTick::kTicksPerSecond - 1)
    {
        ++counter;
        return false;
    }

    counter = 0;
    return true;
}

double percentile (const std::vector<double>& sorted, double fraction)
{
    // Picks the element at floor(fraction × size), held to the last index: of ten sorted means,
    // 0.5 gives index 5 and 0.95 gives floor(9.5) = 9, the largest. The caller never passes an
    // empty vector.
    const auto index = static_cast<size_t> (std::floor (fraction * static_cast<double> (sorted.size())));
    return sorted[std::min (sorted.size() - 1, index)];
}

} // namespace

HousekeepingTick::Clocks HousekeepingTick::Clocks::system()
{
    // Monotonic milliseconds come from the platform clock, and wall time is JUCE's milliseconds
    // since 1970.
    return { [] { return tovi::platform::monotonicMillis(); },
             [] { return juce::Time::currentTimeMillis(); } };
}

void HousekeepingTick::tick()
{
    // A reference to the clock function, so every now() below reads the clock afresh.
    const auto& now = services_.clocks.monotonicMs;

    // Draining first puts lines that other threads queued ahead of this tick's own reports.
    services_.rtLog.drain (serverLog);
    reportRefusedServerLogCalls();
    reportReorderStatistics (now());
    sampleResidentMemory (now());
    watchReorder();
    sampleCallbackJitter (now());
    reportSocketDrops (now());
    captureChangedStates (now());
    updateLoadAndLabels();

    // Separate counters, both starting at 0, so the two once-a-second steps fall on the same tick.
    if (tenthTick (workerLoadTick_))
        sendWorkerLoad();

    if (tenthTick (lockMonTick_))
        sampleContention();
}

int HousekeepingTick::countClients (int64_t nowMs) const
{
    // Greeted clients are counted only while the server runs; when it has stopped, the command
    // server's count is ignored.
    const int greeted = services_.engine.serverRunning_.load() ? services_.commandServer.getConnectedClientCount() : 0;
    return greeted + (controlPeerCounted (nowMs) ? 1 : 0);
}

bool HousekeepingTick::controlPeerCounted (int64_t nowMs) const
{
    const auto lastRxMs = services_.engineSwitch.lastControlRxMs();
    // A last-heard time of 0 means the peer was never heard, so no peer is counted; otherwise the
    // time must be younger than 5000 ms.
    return lastRxMs > 0 && nowMs - lastRxMs < kSvrSatPeerFreshMs;
}

void HousekeepingTick::reportRefusedServerLogCalls()
{
    // exchange(0) reads and clears the count in one step, so each refusal is reported once even
    // when more arrive meanwhile.
    if (const auto refused = g_rtServerLogDropped.exchange (0); refused != 0)
        toviServerLog ("[RT-LOG-DROP] toviServerLog called from RT thread x" + juce::String (refused)
                       + juce::String::fromUTF8 (" (dropped) — check call path"));
}

void HousekeepingTick::reportReorderStatistics (int64_t nowMs)
{
    if (! periodElapsed (reorderStatsLastMs_, nowMs, kSvrReorderStatsPeriodMs))
        return;

    auto& reorder = services_.reorder;
    // Each counter is reset as it is read, so a report covers only the period since the last one.
    const auto tryLockFails = reorder.reorderTryLockFails_.exchange (0);
    const auto blocked = reorder.reorderBlocked_.exchange (0);
    const auto waitNs = reorder.reorderWaitTotalNs_.exchange (0);

    uint64_t total = 0;
    juce::StringArray buckets;

    for (auto& bucket : reorder.reorderHistogram_)
    {
        const auto count = bucket.exchange (0);
        total += count;
        buckets.add (juce::String (count));
    }

    // A quiet period logs nothing, but its blocked count and wait total have already been reset
    // and are lost.
    if (total == 0 && tryLockFails == 0)
        return;

    toviServerLog ("[REORDER-STATS] total=" + juce::String (total) + " hist=[" + buckets.joinIntoString (",") + "]"
                   + " (buckets: <50us,<500us,<5ms,<50ms,<500ms,<5s,<inf,else)"
                   + " tryLockFail=" + juce::String (tryLockFails) + " blocked=" + juce::String (blocked)
                   + " waitTotalUs=" + juce::String (waitNs / 1000));
}

void HousekeepingTick::sampleResidentMemory (int64_t nowMs)
{
    // rssIntervalMs() is asked on every tick rather than fixed here.
    if (periodElapsed (rssSampleLastMs_, nowMs, rssIntervalMs()))
        ToviPatch::PatchLogger::emitRssSample (queryResidentKb());
}

void HousekeepingTick::watchReorder()
{
    const auto startNs = services_.reorder.reorderStartNs_.load();

    // No watchdog runs while no move/swap is in progress or while its start time is not yet set (0
    // or less).
    if (! services_.engine.reorderInProgress_.load() || startNs <= 0)
        return;

    const auto elapsedNs = tovi::platform::monotonicRawNanos() - startNs;
    const auto ms = juce::String (elapsedNs / tovi::platform::kNanosPerMilli);
    // Watchdog lines go through the coalescer under one key per level rather than straight to the
    // log.
    const auto emit = [] (const char* key, const juce::String& line) { reorderLogCoalescer().emit (key, line, serverLog); };

    // Checked from the largest threshold down, so that one tick logs one line: 750 ms elapsed
    // gives only the warning.
    if (elapsedNs > kSvrReorderWatchdogHangNs)
        emit ("reorder-watchdog-err", "[WATCHDOG-HANG] reorderInProgress_ stuck " + ms + "ms (threshold 2000ms)");
    else if (elapsedNs > kSvrReorderWatchdogWarnNs)
        emit ("reorder-watchdog-warn", "[WATCHDOG-WARN] reorderInProgress_ elapsed " + ms + "ms");
    else if (elapsedNs > kSvrReorderWatchdogInfoNs)
        emit ("reorder-watchdog-info", "[WATCHDOG-INFO] reorderInProgress_ elapsed " + ms + "ms");
}

void HousekeepingTick::sampleCallbackJitter (int64_t nowMs)
{
    if (! periodElapsed (jitterStatsLastMs_, nowMs, kJitterPeriodMs))
        return;

    auto& stats = services_.engine.cbIntervalStats_;
    // The sums are reset along with the count, even when this window is then skipped.
    const auto count = stats.count.exchange (0);
    const auto sum = stats.sumNs.exchange (0);
    const auto sumSq = stats.sumSqNs.exchange (0);

    // Fewer than two intervals give no spread, so such a second is logged nowhere and adds nothing
    // to the history.
    if (count < 2)
        return;

    const double mean = static_cast<double> (sum) / count;
    // The variance is the mean of the squares minus the square of the mean, and rounding can make
    // it slightly negative, hence the clamp. Example: intervals of 2 ms and 4 ms give a mean of 3
    // ms, a variance of 1 ms² and a stddev of 1 ms.
    const double variance = static_cast<double> (sumSq) / count - mean * mean;
    const double stddev = variance > 0.0 ? std::sqrt (variance) : 0.0;

    juce::Logger::writeToLog ("[INFO]  [Jitter] n=" + juce::String (count) + " mean="
                              + juce::String (mean / kNanosPerMicro, 2) + "us stddev="
                              + juce::String (stddev / kNanosPerMicro, 2) + "us");

    // A ring of the last ten means in milliseconds: the index wraps at 10 and the count stops at
    // 10, so from the eleventh stored mean on, the oldest is overwritten.
    jitterMeanHistoryMs_[static_cast<size_t> (jitterMeanHistoryIdx_)] = mean / kNanosPerMilliD;
    jitterMeanHistoryIdx_ = (jitterMeanHistoryIdx_ + 1) % kSvrJitterHistorySize;
    jitterMeanHistoryCount_ = std::min (kSvrJitterHistorySize, jitterMeanHistoryCount_ + 1);
}

void HousekeepingTick::reportSocketDrops (int64_t nowMs)
{
    if (! periodElapsed (obsWindowLastMs_, nowMs, kObsWindowMs))
        return;

    auto& counters = services_.packetCounters;
    const auto gaps = counters.gapCount.load();
    const auto late = counters.lateDiscardCount.load();
    const auto reordered = counters.reorderCount.load();

    // The counters are running totals, so each report carries their growth since the previous
    // report; the first report carries the whole totals, since the previous values start at 0.
    ToviPatch::PatchLogger::emitSocketDrop (gaps - obsPrevGapCount_, late - obsPrevLateDiscardCount_,
                                            reordered - obsPrevReorderCount_, countClients (nowMs),
                                            kObsWindowReportMs);
    obsPrevGapCount_ = gaps;
    obsPrevLateDiscardCount_ = late;
    obsPrevReorderCount_ = reordered;

    // No jitter percentiles are reported until at least one second's mean has been stored.
    if (jitterMeanHistoryCount_ == 0)
        return;

    // The means are copied before sorting, so the ring keeps its write order.
    std::vector<double> means (jitterMeanHistoryMs_.begin(), jitterMeanHistoryMs_.begin() + jitterMeanHistoryCount_);
    std::sort (means.begin(), means.end());
    ToviPatch::PatchLogger::emitClientJitter (0, "all", percentile (means, 0.5), percentile (means, 0.95),
                                              static_cast<unsigned> (means.size()), kObsWindowReportMs);
}

void HousekeepingTick::captureChangedStates (int64_t nowMs)
{
    if (! periodElapsed (stateCaptureLastMs_, nowMs, kStateCapturePeriodMs))
        return;

    // Every strip is called once a second with the current monotonic time.
    for (auto& strip : services_.engine.strips_)
        strip->capturePendingStates (nowMs);
}

void HousekeepingTick::updateLoadAndLabels()
{
    auto& engine = services_.engine;
    const auto sampleRate = engine.currentSampleRate_.load();
    const auto blockSize = engine.currentBlockSize_.load();
    const auto callbackMicros = engine.lastCallbackMicros_.load (std::memory_order_relaxed);

    // The load is recomputed only when the format and the last callback time are all positive;
    // otherwise the stored load, and so its label, keep their last value.
    if (sampleRate > 0.0 && blockSize > 0 && callbackMicros > 0.0f)
    {
        // A block's length in microseconds: 128 frames at 48000 Hz is about 2666.7 µs, so a 1333
        // µs callback gives a load of 0.5 and the label "DSP: 50.0%". A callback longer than one
        // block is held at a load of 1.
        const auto blockMicros = static_cast<float> (blockSize / sampleRate * kMicrosPerSecond);
        services_.dspLoad.store (juce::jlimit (0.0f, 1.0f, callbackMicros / blockMicros));
    }

    auto& controls = services_.controls;
    controls.dspLoadLabel.setText ("DSP: " + juce::String (services_.dspLoad.load() * 100.0f, 1) + "%",
                                   juce::dontSendNotification);
    controls.audioConfigLabel.setText ("SR: " + juce::String (static_cast<int64_t> (sampleRate)) + " / BS: "
                                           + juce::String (blockSize),
                                       juce::dontSendNotification);

    // The clock is read again here, so this count can differ slightly in time from the tick's
    // other steps.
    const auto nowMs = services_.clocks.monotonicMs();
    auto text = "Clients: " + juce::String (countClients (nowMs));

    // The sender is shown only while that control peer is counted and has a name.
    if (const auto& sender = services_.engineSwitch.lastControlSender(); controlPeerCounted (nowMs) && sender.isNotEmpty())
        text << "  [SAT " << sender << "]";

    controls.clientsLabel.setText (text, juce::dontSendNotification);
}

void HousekeepingTick::sendWorkerLoad()
{
    // Having no sampler function and having one that returns null both skip the step.
    auto* sampler = services_.loadSampler ? services_.loadSampler() : nullptr;

    // Nothing is sampled while the server is not running or no greeted client is connected.
    if (sampler == nullptr || ! services_.engine.serverRunning_.load()
        || services_.commandServer.getConnectedClientCount() <= 0)
        return;

    const auto sample = sampler->sample();

    if (sample.loads.empty())
        return;

    ToviNet::WorkerLoadPayload payload;
    // Only as many loads go out as the record has room for. The perf-core count is held between 0
    // and the number of cores sent, so a negative count sends 0.
    const auto cores = std::min (sample.loads.size(), ToviNet::kNetWorkerLoadMaxCores);
    payload.coreCount = static_cast<uint8_t> (cores);
    const auto perfCores = static_cast<size_t> (std::max (0, sample.perfCoreCount));
    payload.perfCoreCount = static_cast<uint8_t> (std::min (perfCores, cores));
    std::copy_n (sample.loads.begin(), cores, payload.load.begin());

    // The record is encoded once and broadcast to every connected client as a WorkerLoad command.
    const auto bytes = ToviNet::encodeRecord (payload);
    services_.commandServer.broadcastCommand (ToviNet::CommandType::WorkerLoad, bytes.data(),
                                              static_cast<uint32_t> (bytes.size()));
}

void HousekeepingTick::sampleContention()
{
    // Each strip's running contention count goes to the sampler under the strip's index, with the
    // wall-clock time as the entry time.
    for (const auto& strip : services_.engine.strips_)
        contention_.sample (strip->stripIndex, strip->contentionCount.load (std::memory_order_relaxed),
                            services_.clocks.wallMs());
}

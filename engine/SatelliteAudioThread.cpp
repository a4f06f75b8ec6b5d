/*
 * Drives the engine without an audio device. run sets real-time scheduling, then loops: it renders
 * one block through renderCycle and sleeps to an absolute deadline derived from blockSize /
 * sampleRate. start checks the format and refuses a thread that already runs; stop signals the
 * thread and joins it. Sleeps are cut into slices of at most 20 ms, so a stop request is seen
 * quickly. When a strip renderer exists and time allows, its workers are woken shortly before the
 * next deadline.
 */
#include "engine/SatelliteAudioThread.h"

#include "diagnostics/ServerLog.h"
#include "engine/ChannelStreamBridge.h"
#include "engine/EngineBlockProcessor.h"
#include "engine/EngineConstants.h"
#include "engine/EngineState.h"
#include "engine/ParallelStripRenderer.h"
#include "platform/MonotonicClock.h"
#include "platform/RealtimeScheduling.h"
#include "platform/ThreadLauncher.h"

namespace
{

// Longest single sleep: a very slow format (a long period) must not keep a
// stop waiting for a whole period.
constexpr int64_t kMaxSleepSliceNs = 20000000;

// How long before a block the render workers are woken. Waking a sleeping
// thread costs 50 to 150 us on a virtual machine; paid inside the block, it
// would eat most of what the workers save.
constexpr int64_t kWorkerPreWakeLeadNs = 150000;

} // namespace

SatelliteAudioThread::SatelliteAudioThread (EngineState& stateToUse, double sampleRateToUse, int blockSizeToUse)
    : juce::Thread ("ToviSatelliteAudio"),
      state (stateToUse),
      sampleRate (sampleRateToUse),
      blockSize (blockSizeToUse)
{
}

SatelliteAudioThread::~SatelliteAudioThread()
{
    stop (-1);
}

bool SatelliteAudioThread::start()
{
    if (! isEngineFormatValid (sampleRate, blockSize))
    {
        toviServerLog ("[satellite] ERROR: engine clock refused format SR=" + juce::String (sampleRate)
                       + " BS=" + juce::String (blockSize));
        return false;
    }

    if (isThreadRunning())
        return false;

    return tovi::platform::startThread (*this, tovi::platform::ThreadClass::highest);
}

void SatelliteAudioThread::stop (int waitMs)
{
    signalThreadShouldExit();

    // A join that outlasts waitMs is retried with no limit, so stop never returns while run is
    // still executing.
    if (! waitForThreadToExit (waitMs))
        waitForThreadToExit (-1);
}

void SatelliteAudioThread::renderCycle (EngineState& engine, int numSamples) noexcept
{
    // The order matters: network input must be in the virtual inputs before the block renders, and
    // the return packets carry the output that was just rendered.
    ChannelStreamBridge::pull (engine, numSamples);
    EngineBlockProcessor::processBlock (engine, numSamples);
    ChannelStreamBridge::push (engine, numSamples);
}

void SatelliteAudioThread::applyScheduling()
{
    using namespace tovi::platform;

    setUserInteractiveQos();
    const int qosClass = currentQosClass();
    toviServerLog ("[satellite] QoS set: class=" + juce::String (qosClass)
                   + " match=" + (qosClass == kQosClassUserInteractive ? "YES" : "NO")
                   + " machThread=" + juce::String (currentThreadSystemId()));

    // Example: 512 samples at 48000 Hz gives about 10,666,667 ns per block, and computation is
    // that value times kSvrRtComputationShare. jmax keeps both values at 1 or more, so a
    // degenerate format never passes zero to the policy call.
    const double periodNs = blockSize / sampleRate * 1.0e9;
    const auto period = static_cast<uint32_t> (juce::jmax (1.0, periodNs));
    const auto computation = static_cast<uint32_t> (juce::jmax (1.0, periodNs * kSvrRtComputationShare));

    if (const int result = setTimeConstraintPolicy (period, computation); result == 0)
        toviServerLog ("[satellite] RT thread policy set (period=" + juce::String (period)
                       + " compute=" + juce::String (computation) + " ticks)");
    else
        toviServerLog ("[satellite] WARNING: RT policy failed kr=" + juce::String (result));
}

void SatelliteAudioThread::sleepUntilOrExit (int64_t deadlineNs)
{
    // The clock is read again after each slice, so an early wake sleeps again, and a stop is
    // noticed within one 20 ms slice.
    for (int64_t now = tovi::platform::monotonicNanos(); now < deadlineNs && ! threadShouldExit();
         now = tovi::platform::monotonicNanos())
        tovi::platform::sleepUntil (juce::jmin (deadlineNs, now + kMaxSleepSliceNs));
}

void SatelliteAudioThread::run()
{
    toviServerLog ("[satellite] thread started");
    applyScheduling();

    // Each deadline is anchor + periodNs, so the schedule moves by exact periods rather than by
    // when a sleep actually ended. Render time therefore does not add drift.
    const auto periodNs = static_cast<int64_t> (blockSize / sampleRate * 1.0e9);
    int64_t anchor = tovi::platform::monotonicNanos();

    while (! threadShouldExit())
    {
        renderCycle (state, blockSize);

        const int64_t next = anchor + periodNs;

        if (const int64_t now = tovi::platform::monotonicNanos(); now < next)
        {
            // The anchor moves to the deadline, not to now, which keeps the blocks on a fixed
            // grid.
            anchor = next;

            // Pre-waking only pays off when more than 150 us remain. With less time left, the
            // thread sleeps straight to the deadline.
            if (auto* renderer = state.renderer_.get(); renderer != nullptr && next - now > kWorkerPreWakeLeadNs)
            {
                sleepUntilOrExit (next - kWorkerPreWakeLeadNs);
                // Wakes as many workers as the next block wants, about 150 us before it starts.
                renderer->preWake (EngineBlockProcessor::helpersWanted (state));
            }

            sleepUntilOrExit (next);
        }
        else
        {
            // Late: the schedule moves; missed periods are not made up.
            anchor = tovi::platform::monotonicNanos();
        }
    }

    toviServerLog ("[satellite] thread exiting");
}

#include "net/StateBroadcasterThread.h"

#include "platform/MonotonicClock.h"

#include <algorithm>

namespace ToviNet
{

ToviCommandServer::StateBroadcasterThread::StateBroadcasterThread (ToviCommandServer& owner)
    : juce::Thread ("ToviStateBroadcast"),
      owner_ (owner)
{
}

ToviCommandServer::StateBroadcasterThread::~StateBroadcasterThread()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void ToviCommandServer::StateBroadcasterThread::run()
{
    constexpr auto periodNanos = int64_t { kNetStateIntervalMs } * tovi::platform::kNanosPerMilli;
    constexpr auto sliceNanos = int64_t { kNetStateSleepSliceMs } * tovi::platform::kNanosPerMilli;

    while (! threadShouldExit() && owner_.isRunning())
    {
        // The next state is due one period after this one began. Timed from
        // its end instead, the time to build and send it and the lateness
        // of every wake-up on a busy machine would add up into the gap.
        const auto due = tovi::platform::monotonicNanos() + periodNanos;

        if (owner_.getConnectedClientCount() >= 1)
        {
            if (auto request = owner_.onMixerStateRequest.get())
            {
                // Encoded once for every recipient.
                const auto bytes = encodeRecord ((*request)());
                owner_.broadcastCommand (CommandType::MixerState, bytes.data(), static_cast<uint32_t> (bytes.size()));
            }
        }

        for (auto now = tovi::platform::monotonicNanos(); now < due; now = tovi::platform::monotonicNanos())
        {
            if (threadShouldExit())
                return;

            tovi::platform::sleepUntil (std::min (due, now + sliceNanos));
        }
    }
}

} // namespace ToviNet

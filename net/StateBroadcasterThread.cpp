#include "net/StateBroadcasterThread.h"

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
    constexpr int slices = kNetStateIntervalMs / kNetStateSleepSliceMs;

    while (! threadShouldExit() && owner_.isRunning())
    {
        if (owner_.getConnectedClientCount() >= 1)
        {
            if (auto request = owner_.onMixerStateRequest.get())
            {
                // Encoded once for every recipient.
                const auto bytes = encodeRecord ((*request)());
                owner_.broadcastCommand (CommandType::MixerState, bytes.data(), static_cast<uint32_t> (bytes.size()));
            }
        }

        for (int slice = 0; slice < slices; ++slice)
        {
            if (threadShouldExit())
                return;

            sleep (kNetStateSleepSliceMs);
        }
    }
}

} // namespace ToviNet

#pragma once

#include "net/ToviCommandServer.h"

namespace ToviNet
{

// Sends the mixer state to the broadcast set every 500 ms while at least one
// counted client is connected. Ends within 50 ms of being asked.
class ToviCommandServer::StateBroadcasterThread : public juce::Thread
{
public:
    explicit StateBroadcasterThread (ToviCommandServer& owner);
    ~StateBroadcasterThread() override;

    void run() override;

private:
    ToviCommandServer& owner_;

    JUCE_DECLARE_NON_COPYABLE (StateBroadcasterThread)
};

} // namespace ToviNet

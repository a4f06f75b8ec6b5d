#pragma once

#include "net/UdpSocket.h"

#include <juce_core/juce_core.h>

#include <functional>

// The control thread ("SatControl"): waits for datagrams on the engine's
// control socket, 200 ms at a time, and hands each one to the packet handler
// on this thread. The engine switch starts it after the socket is bound and
// deletes it before the socket, so the socket outlives every pass of the
// loop. A stop takes effect within one 200 ms wait.
class SatControlThread final : public juce::Thread
{
public:
    using PacketHandler = std::function<void (const unsigned char* data, int size,
                                              const juce::String& senderIp, int senderPort)>;

    SatControlThread (ToviNet::UdpSocket& socket, PacketHandler handler);

    // Asks a running thread to exit and waits until it has ended.
    ~SatControlThread() override;

    void run() override;

private:
    ToviNet::UdpSocket& socket_;
    PacketHandler handler_;
};

#include "engine/SatControlThread.h"

#include "engine/SatControlCodec.h"

#include <vector>

namespace
{

// Pause after a wait and a read that both failed, so that a broken socket
// cannot spin the thread.
constexpr int kFailedSocketPauseMs = 10;

} // namespace

SatControlThread::SatControlThread (ToviNet::UdpSocket& socket, PacketHandler handler)
    : juce::Thread ("SatControl"),
      socket_ (socket),
      handler_ (std::move (handler))
{
}

SatControlThread::~SatControlThread()
{
    stopThread (-1);
}

void SatControlThread::run()
{
    std::vector<unsigned char> buffer (kSvrSatControlBufferBytes);
    char senderIp[ToviNet::LearnedPeer::kAddressBytes] {};

    while (! threadShouldExit())
    {
        if (! socket_.isOpen())
        {
            wait (kSvrSatControlWaitMs);
            continue;
        }

        const auto readiness = socket_.waitUntilReadable (kSvrSatControlWaitMs);

        if (readiness == ToviNet::UdpSocket::Readiness::timedOut)
            continue;

        // A failed wait still reads: an error that an earlier reply left on
        // the socket (the peer's port was closed) wakes the wait without
        // data, and only a read clears it.
        uint32_t senderPort = 0;
        const int size = socket_.receiveFrom (buffer.data(), buffer.size(), senderIp, senderPort);

        if (size <= 0)
        {
            if (readiness == ToviNet::UdpSocket::Readiness::failed)
                wait (kFailedSocketPauseMs);

            continue;
        }

        handler_ (buffer.data(), size, juce::String (senderIp), static_cast<int> (senderPort));
    }
}

/*
 * Runs one channel's receive loop, and each pass first runs the stream thread hook. If another
 * socket holds the port, it pauses and asks the stream to bind again. Otherwise it waits up to
 * kReceiveWaitMs for a datagram and hands it to the stream with the sender's address and port. The
 * audio work interval is left on exit only if joining it succeeded.
 */
#include "net/AudioReceiveThread.h"

#include "net/AudioChannelStream.h"
#include "net/StreamThreadHook.h"
#include "net/UdpSocket.h"
#include "platform/AudioWorkInterval.h"

namespace ToviNet
{

namespace
{
constexpr const char* kNetworkReceiveWorkInterval = "com.tovi.server.network-receive";
}

AudioReceiveThread::AudioReceiveThread (AudioChannelStream& stream, UdpSocket& socket)
    : juce::Thread ("ToviAudioRx_Ch" + juce::String (stream.channel)),
      stream_ (stream),
      socket_ (socket)
{
}

AudioReceiveThread::~AudioReceiveThread()
{
    // The unbounded wait is short in practice: every path through the loop checks for exit within
    // kReceiveWaitMs or kBindRetryMs.
    stopThread (-1);
}

void AudioReceiveThread::run()
{
    const bool joinedWorkInterval = tovi::platform::joinAudioWorkInterval (kNetworkReceiveWorkInterval);

    while (! threadShouldExit())
    {
        passStreamThreadHook (*this);

        if (stream_.isWaitingForPort())
        {
            // Another socket holds the port; a stop ends the pause at once.
            wait (AudioChannelStream::kBindRetryMs);

            if (! threadShouldExit())
                stream_.retryBind();

            continue;
        }

        const auto readiness = socket_.waitUntilReadable (kReceiveWaitMs);

        if (readiness == UdpSocket::Readiness::failed)
        {
            // A broken socket would report itself at once, every time: pace
            // the loop instead of spinning at the highest priority.
            wait (kReceiveWaitMs);
            continue;
        }

        if (readiness == UdpSocket::Readiness::timedOut)
            continue;

        char senderAddress[LearnedPeer::kAddressBytes] {};
        uint32_t senderPort = 0;
        // The buffer fits a header plus kNetAudioMaxFrames frames. A negative count means nothing
        // was received, and the loop goes on without touching the stream.
        const int bytes = socket_.receiveFrom (datagram_.data(), datagram_.size(), senderAddress, senderPort);

        if (bytes >= 0)
            stream_.receiveDatagram (datagram_.data(), static_cast<size_t> (bytes), senderAddress, senderPort);
    }

    if (joinedWorkInterval)
        tovi::platform::leaveAudioWorkInterval();
}

} // namespace ToviNet

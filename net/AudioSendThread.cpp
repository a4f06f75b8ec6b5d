/*
 * Drains one channel's send queue in order. Each pass runs the stream thread hook, then sends the
 * front packet to the address stored in its slot and pops it. While the queue is empty, it sleeps
 * on the send event for at most kSendWaitMs.
 */
#include "net/AudioSendThread.h"

#include "net/PacketSendQueue.h"
#include "net/StreamThreadHook.h"
#include "net/UdpSocket.h"

#include <algorithm>
#include <cstring>

namespace ToviNet
{

AudioSendThread::AudioSendThread (uint32_t channel, PacketSendQueue& queue, juce::WaitableEvent& sendEvent, UdpSocket& socket)
    : juce::Thread ("ToviAudioTx_Ch" + juce::String (channel)),
      queue_ (queue),
      sendEvent_ (sendEvent),
      socket_ (socket)
{
}

AudioSendThread::~AudioSendThread()
{
    stopThread (-1);
}

void AudioSendThread::run()
{
    while (! threadShouldExit())
    {
        passStreamThreadHook (*this);

        const auto* slot = queue_.front();

        if (slot == nullptr)
        {
            sendEvent_.wait (kSendWaitMs);
            continue;
        }

        AudioPacketHeader header;
        std::memcpy (&header, slot->packet, sizeof (header));
        // The length comes from the packet's own header, capped as on receipt: a frameCount of
        // 2000 still sends 40 + 8 × 1024 = 8232 bytes.
        const auto bytes = kNetWireHeaderSize + kNetAudioFrameBytes * std::min (header.frameCount, kNetAudioMaxFrames);

        // A lost return packet is only a lost block: the failure is ignored.
        socket_.sendTo (slot->destIp, slot->destPort, slot->packet, bytes);
        queue_.pop();
    }
}

} // namespace ToviNet

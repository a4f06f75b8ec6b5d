#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace ToviNet
{

class PacketSendQueue;
class UdpSocket;

// "ToviAudioTx_Ch" + n: sends the packets that the engine clock thread puts
// into channel n's send queue, in order. Started and stopped by the stream;
// the queue, the event and the socket outlive the thread.
class AudioSendThread final : public juce::Thread
{
public:
    // The longest sleep on an empty queue: it bounds the delay of a packet
    // whose wake-up signal was missed and how late an exit request is seen.
    static constexpr int kSendWaitMs = 10;

    AudioSendThread (uint32_t channel, PacketSendQueue& queue, juce::WaitableEvent& sendEvent, UdpSocket& socket);

    // Asks the thread to exit and waits until it has ended, however long
    // that takes: run() never goes on over a destroyed object.
    ~AudioSendThread() override;

    void run() override;

private:
    PacketSendQueue& queue_;
    juce::WaitableEvent& sendEvent_;
    UdpSocket& socket_;
};

} // namespace ToviNet

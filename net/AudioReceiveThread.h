#pragma once

#include "net/AudioPacket.h"

#include <juce_core/juce_core.h>

#include <array>

namespace ToviNet
{

class AudioChannelStream;
class UdpSocket;

// "ToviAudioRx_Ch" + n: takes channel n's datagrams off its receive socket
// and hands each to the stream; while another socket holds the port, binds
// it again every AudioChannelStream::kBindRetryMs instead. Started and
// stopped by the stream; the socket and the stream outlive the thread.
class AudioReceiveThread final : public juce::Thread
{
public:
    // How long one wait for a datagram lasts: it bounds how late the thread
    // notices that it is asked to exit.
    static constexpr int kReceiveWaitMs = 100;

    AudioReceiveThread (AudioChannelStream& stream, UdpSocket& socket);

    // Asks the thread to exit and waits until it has ended, however long
    // that takes: run() never goes on over a destroyed object.
    ~AudioReceiveThread() override;

    void run() override;

private:
    AudioChannelStream& stream_;
    UdpSocket& socket_;
    alignas (8) std::array<unsigned char, kNetAudioMaxPacketBytes> datagram_ {};
};

} // namespace ToviNet

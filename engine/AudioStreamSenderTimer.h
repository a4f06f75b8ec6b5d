#pragma once

#include "engine/EngineConstants.h"
#include "net/AudioPacket.h"

#include <juce_events/juce_events.h>

class ChannelSendFifo;
struct EngineState;

namespace ToviNet
{
class ToviCommandServer;
}

// The TCP monitoring path's sender: every 33 ms it takes each whole chunk of
// 1024 frames out of every active monitoring FIFO and sends it as an
// AudioData message to the command server's broadcast set.
//
// Message thread only. Created and started by the server start, stopped and
// deleted by the server stop.
class AudioStreamSenderTimer final : public juce::Timer
{
public:
    static constexpr int kIntervalMs = 33;

    // An AudioData message: the audio packet header and 1024 interleaved frames.
    struct AudioDataPacket
    {
        ToviNet::AudioPacketHeader header;
        float samples[2 * kSvrTcpAudioPacketFrames];
    };

    static_assert (sizeof (AudioDataPacket) == ToviNet::kNetWireHeaderSize + 8 * kSvrTcpAudioPacketFrames);

    AudioStreamSenderTimer (EngineState& state, ToviNet::ToviCommandServer& commandServer);
    ~AudioStreamSenderTimer() override;

    void timerCallback() override;

    // Takes the FIFO's next whole chunk into packet, numbered with the FIFO's
    // sequence counter (which then advances), for channel (1 to 64) at the
    // sample rate truncated toward zero. False, taking nothing, when fewer
    // than 1024 frames wait.
    static bool takeNextPacket (ChannelSendFifo& fifo, int channel, double sampleRate, AudioDataPacket& packet) noexcept;

private:
    EngineState& state;
    ToviNet::ToviCommandServer& commandServer;
};

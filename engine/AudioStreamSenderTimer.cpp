/*
 * Drains the TCP monitoring FIFOs on the message thread. Each tick does nothing while streaming is
 * off. Otherwise it turns every whole 1024-frame chunk of each active FIFO into one AudioData
 * packet and broadcasts it before taking the next, reusing a single packet buffer.
 */
#include "engine/AudioStreamSenderTimer.h"

#include "engine/ChannelSendFifo.h"
#include "engine/EngineState.h"
#include "net/ToviCommandServer.h"

AudioStreamSenderTimer::AudioStreamSenderTimer (EngineState& stateToUse, ToviNet::ToviCommandServer& server)
    : state (stateToUse),
      commandServer (server)
{
}

AudioStreamSenderTimer::~AudioStreamSenderTimer()
{
    stopTimer();
}

bool AudioStreamSenderTimer::takeNextPacket (ChannelSendFifo& fifo, int channel, double sampleRate, AudioDataPacket& packet) noexcept
{
    // A partial chunk stays in the FIFO until later ticks fill it, so no packet ever carries fewer
    // than 1024 frames.
    if (fifo.readyFrames() < kSvrTcpAudioPacketFrames)
        return false;

    // Clears header and samples so nothing from the previous chunk or channel carries over.
    packet = {};
    packet.header.magic = ToviNet::kNetMagic;
    packet.header.version = ToviNet::kNetWireVersion;
    packet.header.sequence = fifo.sequence;
    packet.header.channel = static_cast<uint32_t> (channel);
    packet.header.sampleRate = static_cast<uint32_t> (sampleRate);
    packet.header.frameCount = kSvrTcpAudioPacketFrames;
    packet.header.sampleFormat = ToviNet::kNetAudioFormatStereoF32;

    fifo.takeInterleaved (packet.samples, kSvrTcpAudioPacketFrames);
    ++fifo.sequence;
    return true;
}

void AudioStreamSenderTimer::timerCallback()
{
    if (! state.tcpAudioStreamOn_.load())
        return;

    AudioDataPacket packet;
    const double sampleRate = state.currentSampleRate_.load();

    for (int i = 0; i < kMaxChannels; ++i)
    {
        auto& fifo = state.tcpSendFifos_[static_cast<size_t> (i)];

        if (! fifo.active.load())
            continue;

        // Wire channels are 1-based (strip index i + 1). The loop empties every whole chunk, so a
        // backlog of 3000 frames sends two packets and leaves 952 waiting.
        while (takeNextPacket (fifo, i + 1, sampleRate, packet))
            commandServer.broadcastCommand (ToviNet::CommandType::AudioData, &packet, sizeof (packet));
    }
}

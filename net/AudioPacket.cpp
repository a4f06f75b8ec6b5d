#include "net/AudioPacket.h"

#include <algorithm>
#include <cstring>

namespace ToviNet
{

int acceptedAudioFrames (const unsigned char* datagram, size_t bytes, AudioPacketHeader& header) noexcept
{
    if (bytes < kNetWireHeaderSize)
        return -1;

    std::memcpy (&header, datagram, sizeof (header));

    if (header.magic != kNetMagic || header.version != kNetWireVersion
        || header.reserved != 0 || header.sampleFormat != kNetAudioFormatStereoF32)
        return -1;

    const auto frames = std::min (header.frameCount, kNetAudioMaxFrames);

    // A sender that promises more frames than it sent is broken: its
    // sequence number and address are not to be trusted either.
    if ((bytes - kNetWireHeaderSize) / kNetAudioFrameBytes < frames)
        return -1;

    return static_cast<int> (frames);
}

void writeServerAudioHeader (unsigned char* destination, uint32_t channel, uint32_t sampleRate, uint32_t frames) noexcept
{
    const AudioPacketHeader header { kNetMagic, kNetWireVersion, 0, channel, sampleRate,
                                     frames, 0, kNetAudioFormatStereoF32, 0 };
    std::memcpy (destination, &header, sizeof (header));
}

} // namespace ToviNet

#pragma once

#include "net/CommandFrame.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace ToviNet
{

// The audio packet: a 40-byte header and then frameCount stereo frames, each
// a little-endian f32 left sample and an f32 right sample. The same layout
// travels over the per-channel UDP streams and inside AudioData commands; it
// opens with the command frame's kNetMagic and kNetWireVersion.

constexpr uint32_t kNetAudioFormatStereoF32 = 1;

constexpr int kNetAudioBasePort = 47100;          // channel n listens on 47100 + n

// Every fixed UDP port of the server lies in this block: the channel streams
// (47101 to 47164) and the control socket (47400). The block lies inside the
// system's ephemeral range, so a socket of the server must never be left to
// take a port of the system's choosing: it could take one of these.
constexpr int kNetFixedPortsFirst = kNetAudioBasePort;
constexpr int kNetFixedPortsLast = 47400;
constexpr uint32_t kNetAudioMaxFrames = 1024;     // frames a packet carries at most
constexpr uint32_t kNetWireHeaderSize = 40;
constexpr size_t kNetAudioFrameBytes = 8;
constexpr size_t kNetAudioMaxPacketBytes = kNetWireHeaderSize + kNetAudioMaxFrames * kNetAudioFrameBytes;

// The wire is little-endian and every platform this server runs on is too,
// so the header and the samples are copied as they lie in memory.
static_assert (std::endian::native == std::endian::little);

#pragma pack(push, 1)
struct AudioPacketHeader
{
    uint32_t magic;
    uint32_t version;
    uint32_t sequence;      // 0 in every UDP packet the server sends
    uint32_t channel;       // 1 to 64; on receipt the port decides the channel
    uint32_t sampleRate;
    uint32_t frameCount;    // at most kNetAudioMaxFrames are used
    uint32_t reserved;      // must be 0
    uint32_t sampleFormat;  // must be kNetAudioFormatStereoF32
    uint64_t timestampUs;   // 0 in every packet the server sends
};
#pragma pack(pop)

static_assert (sizeof (AudioPacketHeader) == kNetWireHeaderSize);
static_assert (offsetof (AudioPacketHeader, frameCount) == 20);
static_assert (offsetof (AudioPacketHeader, timestampUs) == 32);

// Checks a received datagram as a whole before anything may act on it: length,
// magic, version, reserved field, sample format, and that it really carries
// the min(frameCount, kNetAudioMaxFrames) frames it promises. Any thread.
// Returns that frame count, or -1 when the datagram must be dropped.
int acceptedAudioFrames (const unsigned char* datagram, size_t bytes, AudioPacketHeader& header) noexcept;

// Writes the header of a packet the server sends (sequence 0, timestamp 0).
// Any thread; no allocation.
void writeServerAudioHeader (unsigned char* destination, uint32_t channel, uint32_t sampleRate, uint32_t frames) noexcept;

} // namespace ToviNet

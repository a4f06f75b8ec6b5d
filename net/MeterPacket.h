#pragma once

#include <bit>
#include <cstdint>

namespace ToviNet
{

constexpr int kNetMeterChannels = 64;
constexpr unsigned int kNetMeterHeaderBytes = 24;
constexpr unsigned int kNetMeterEntryBytes = 42;

// The level a meter reports for silence, or when no samples came in.
constexpr float kNetMeterSilenceDb = -100.0f;

// The packet is handed to the sink, and sent, exactly as it lies in memory.
static_assert (std::endian::native == std::endian::little, "meter packets are little-endian on the wire");

#pragma pack(push, 1)

// One channel of a meter message, levels in dBFS.
struct MeterEntry
{
    uint32_t channel;   // 1 to 64
    float outPeakL;
    float outPeakR;
    float outRmsL;
    float outRmsR;
    uint8_t outClipL;
    uint8_t outClipR;
    float inPeakL;
    float inPeakR;
    float inRmsL;
    float inRmsR;
    uint8_t inClipL;
    uint8_t inClipR;
    uint8_t valid;      // always 1
    uint8_t reserved;
};

// The payload of a Meters message: the head and room for every channel.
// Only the first entryCount entries go out, 24 + 42 * entryCount bytes.
struct MeterPacket
{
    uint32_t magic;
    uint32_t version;
    uint32_t entryCount;  // 1 to 64
    uint32_t sequence;    // the broadcaster's tick counter
    uint64_t timestampUs; // host monotonic clock
    MeterEntry entries[kNetMeterChannels];
};

#pragma pack(pop)

static_assert (sizeof (MeterEntry) == kNetMeterEntryBytes);
static_assert (sizeof (MeterPacket) == kNetMeterHeaderBytes + kNetMeterChannels * kNetMeterEntryBytes);

} // namespace ToviNet

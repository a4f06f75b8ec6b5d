#pragma once

#include "diagnostics/AudioWorkerLoadSampler.h"
#include "engine/SatControlRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

constexpr int kSvrSatControlPort = 47400;
constexpr int kSvrSatControlBufferBytes = 65536;
constexpr int kSvrSatControlWaitMs = 200;

// The plug-in list reply is never split, so it must fit one UDP datagram
// (65,507 bytes of payload over IPv4): 57 + 224 x 292 = 65,465 bytes.
constexpr int kSvrSatPluginListMaxEntries = 292;

// A format outside these bounds is refused from a peer: the engine's buffers
// hold 2048 frames, and no audio runs below 8 kHz or above 384 kHz.
constexpr std::uint32_t kSvrSatMinSampleRate = 8000;
constexpr std::uint32_t kSvrSatMaxSampleRate = 384000;

// What the plug-in list reply tells of the machine.
struct SatMachineInfo
{
    int logicalCpus = 0;
    std::uint64_t physicalMemoryBytes = 0;
    juce::String osProductVersion;

    // Any thread.
    static SatMachineInfo ofThisMachine();
};

// What the statistics reply reports.
struct SatStatsFigures
{
    float dspLoad = 0.0f; // 0 to 1
    std::uint64_t residentKb = 0;
    double sampleRate = 0.0;
    int blockSize = 0;
    // Empty when the server has no load sampler.
    std::optional<AudioWorkerLoadSampler::Loads> workerLoads;
};

// The control datagrams as bytes: pure functions, any thread.
struct SatControlCodec
{
    // Each decoder returns nothing for a datagram shorter than its record or
    // failing the record's own checks. Bytes beyond the record are ignored.

    // Channel 1 to 64 and slot 0 to 7; the parameter index is checked later,
    // against the instance.
    static std::optional<SatParamSet> decodeParamSet (const std::uint8_t* data, std::size_t size);

    // A sample rate other than 0 and a block size above 0.
    static std::optional<SatConfigSet> decodeConfigSet (const std::uint8_t* data, std::size_t size);

    // Whether a decoded format is one the engine takes from a peer: a block
    // of 1 to 2048 frames at 8000 to 384000 Hz.
    static bool isAcceptedFormat (const SatConfigSet& config) noexcept;

    // Channel 1 to 64.
    static std::optional<SatStripSet> decodeStripSet (const std::uint8_t* data, std::size_t size);

    // Entries the plug-in list reply carries for a catalogue of numTypes.
    static int pluginListCount (int numTypes) noexcept;

    // The '1' reply: the head and the first pluginListCount entries of types,
    // exactly 57 + 224 x count bytes.
    static std::vector<std::uint8_t> encodePluginListReply (const juce::Array<juce::PluginDescription>& types,
                                                            const SatMachineInfo& machine);

    // The 48-byte '4' reply.
    static std::array<std::uint8_t, SatStatsReply::kWireSize> encodeStatsReply (const SatStatsFigures& figures);

    // A sample rate as the "[satellite]" lines print it: at most six
    // significant digits, no trailing zeros, exponent form from 1,000,000 on.
    static juce::String formatRate (double sampleRate);
};

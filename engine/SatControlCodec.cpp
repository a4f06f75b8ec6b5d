/*
 * Turns control datagrams into checked records and builds the two replies as bytes. Each decoder
 * lets ToviNet::decodeRecord check the length and the record, then adds range checks of its own.
 * encodePluginListReply writes the head and the fixed-size entries end to end at computed offsets.
 * encodeStatsReply derives the callback time and the per-core loads from the figures. No state is
 * kept between calls.
 */
#include "engine/SatControlCodec.h"

#include "engine/EngineConstants.h"
#include "engine/ServerRouting.h"
#include "platform/OperatingSystemVersion.h"
#include "platform/ProcessStats.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace
{

// The stats reply holds as many per-core loads as its load array has elements; encodeStatsReply
// drops any further cores.
constexpr std::size_t kMaxStatsCores = std::tuple_size_v<decltype (SatStatsReply::load)>;

// Channels are 1-based on the wire, so 0 is refused along with anything above kMaxChannels.
bool isChannel (std::uint32_t channel) noexcept
{
    return channel >= 1 && channel <= static_cast<std::uint32_t> (kMaxChannels);
}

} // namespace

SatMachineInfo SatMachineInfo::ofThisMachine()
{
    return { juce::SystemStats::getNumCpus(), tovi::platform::physicalMemoryBytes(),
             tovi::platform::operatingSystemProductVersion() };
}

std::optional<SatParamSet> SatControlCodec::decodeParamSet (const std::uint8_t* data, std::size_t size)
{
    SatParamSet record;

    // The slot is 0-based, unlike the channel, so it must be below kSlotsPerChannel; the parameter
    // index is left for applyParam.
    if (! ToviNet::decodeRecord (data, size, record) || ! isChannel (record.channel)
        || record.slot >= static_cast<std::uint32_t> (kSlotsPerChannel))
        return std::nullopt;

    return record;
}

std::optional<SatConfigSet> SatControlCodec::decodeConfigSet (const std::uint8_t* data, std::size_t size)
{
    SatConfigSet record;

    if (! ToviNet::decodeRecord (data, size, record) || record.sampleRate == 0 || record.blockSize <= 0)
        return std::nullopt;

    return record;
}

bool SatControlCodec::isAcceptedFormat (const SatConfigSet& config) noexcept
{
    return config.sampleRate >= kSvrSatMinSampleRate && config.sampleRate <= kSvrSatMaxSampleRate
           && config.blockSize >= kSvrMinBlockSize && config.blockSize <= kSvrMaxBlockSize;
}

std::optional<SatStripSet> SatControlCodec::decodeStripSet (const std::uint8_t* data, std::size_t size)
{
    SatStripSet record;

    if (! ToviNet::decodeRecord (data, size, record) || ! isChannel (record.channel))
        return std::nullopt;

    return record;
}

int SatControlCodec::pluginListCount (int numTypes) noexcept
{
    // A negative count gives 0, and a larger catalogue is cut to its first
    // kSvrSatPluginListMaxEntries, so the reply stays one datagram.
    return std::clamp (numTypes, 0, kSvrSatPluginListMaxEntries);
}

std::vector<std::uint8_t> SatControlCodec::encodePluginListReply (const juce::Array<juce::PluginDescription>& types,
                                                                  const SatMachineInfo& machine)
{
    const int count = pluginListCount (types.size());

    SatPluginListReplyHead head;
    head.count = static_cast<std::uint32_t> (count);
    // Saturates at 255, because the field is one byte.
    head.logicalCpus = static_cast<std::uint8_t> (std::clamp (machine.logicalCpus, 0, 255));
    // The shift gives MiB and the division gives whole GiB, capped at the field's maximum:
    // 17,179,869,184 bytes give 16384 MiB and then 16.
    head.ramGiB = static_cast<std::uint16_t> (
        std::min<std::uint64_t> ((machine.physicalMemoryBytes >> 20) / 1024, std::numeric_limits<std::uint16_t>::max()));
    head.osName = "Mac OSX " + machine.osProductVersion;

    // Sized once for the head and count entries; entry i is encoded at the head's size plus i
    // entry sizes.
    std::vector<std::uint8_t> bytes (SatPluginListReplyHead::kWireSize
                                     + SatPluginEntry::kWireSize * static_cast<std::size_t> (count));
    ToviNet::encodeRecordInto (head, bytes.data());

    for (int i = 0; i < count; ++i)
    {
        const auto& type = types.getReference (i);
        SatPluginEntry entry;
        entry.name = type.name;
        entry.version = type.version;
        entry.uniqueId = juce::String (type.uniqueId);

        ToviNet::encodeRecordInto (entry, bytes.data() + SatPluginListReplyHead::kWireSize
                                              + SatPluginEntry::kWireSize * static_cast<std::size_t> (i));
    }

    return bytes;
}

std::array<std::uint8_t, SatStatsReply::kWireSize> SatControlCodec::encodeStatsReply (const SatStatsFigures& figures)
{
    SatStatsReply reply;
    reply.dspLoad = figures.dspLoad;
    // Whole MiB, truncated: 150,000 KB gives 146.
    reply.residentMiB = static_cast<float> (figures.residentKb >> 10);

    // The block's duration times the load: 512 frames at 48000 Hz with a load of 0.5 give about
    // 5333 microseconds. Without a sample rate the field keeps its default.
    if (figures.sampleRate > 0.0)
        reply.callbackMicros = static_cast<float> (figures.blockSize) / static_cast<float> (figures.sampleRate)
                               * figures.dspLoad * 1000000.0f;

    if (figures.workerLoads.has_value())
    {
        const auto& loads = figures.workerLoads->loads;
        const auto cores = std::min (loads.size(), kMaxStatsCores);
        reply.coreCount = static_cast<std::uint8_t> (cores);

        // A negative perf-core count leaves the field at its default; otherwise the count is
        // capped at the cores reported.
        if (const int perf = figures.workerLoads->perfCoreCount; perf >= 0)
            reply.perfCoreCount = static_cast<std::uint8_t> (std::min (cores, static_cast<std::size_t> (perf)));

        std::copy_n (loads.begin(), cores, reply.load.begin());
    }

    std::array<std::uint8_t, SatStatsReply::kWireSize> bytes {};
    ToviNet::encodeRecordInto (reply, bytes.data());
    return bytes;
}

juce::String SatControlCodec::formatRate (double sampleRate)
{
    char text[32];
    // %g keeps six significant digits and drops trailing zeros, so 44100.0 prints as 44100.
    std::snprintf (text, sizeof (text), "%g", sampleRate);
    return text;
}

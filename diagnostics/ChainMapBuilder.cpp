/*
 * Accumulates one text item and three hash steps per loaded slot, then turns them into a chain
 * snapshot carrying the "[RT-PLUGIN-MAP]" line. Because each step mixes into the running hash, the
 * same slots added in another order give another value.
 */
#include "diagnostics/ChainMapBuilder.h"

namespace ToviPatch
{

uint32_t ChainMapBuilder::identifierHash (const juce::String& identifier) noexcept
{
    uint32_t h = 0;
    // getAndAdvance walks code points, not bytes; an empty identifier hashes to 0.
    for (auto p = identifier.getCharPointer(); ! p.isEmpty();)
        h = 31u * h + (uint32_t) p.getAndAdvance();
    return h;
}

uint32_t ChainMapBuilder::combine (uint32_t h, uint32_t v) noexcept
{
    return h ^ (v + 0x9E3779B9u + (h << 6) + (h >> 2));
}

void ChainMapBuilder::addSlot (int stripIndex, int slotIndex, const juce::String& identifier, const juce::String& name)
{
    items_.add ("ch" + juce::String (stripIndex) + "s" + juce::String (slotIndex) + "=" + name);
    // Strip, identifier and slot are mixed in this fixed order; changing the order changes every
    // hash.
    hash_ = combine (hash_, (uint32_t) stripIndex);
    hash_ = combine (hash_, identifierHash (identifier));
    hash_ = combine (hash_, (uint32_t) slotIndex);
}

ChainSnapshot ChainMapBuilder::makeSnapshot (bool engineRunning, double sampleRate, int blockSize) const
{
    ChainSnapshot snapshot;
    // With the engine off, the snapshot keeps the default "pending" device and a zero format.
    if (engineRunning)
    {
        snapshot.audioDevice = "satellite";
        // The cast truncates, so 44100.0 becomes 44100.
        snapshot.sampleRate = (int) sampleRate;
        snapshot.bufferSize = blockSize;
        snapshot.actualBufferSize = blockSize;
    }
    snapshot.pluginChainHash = hash_;

    // Nine bytes hold the up to eight hex digits of a 32-bit value plus the terminator.
    char hashText[9];
    std::snprintf (hashText, sizeof (hashText), "%x", hash_);
    snapshot.extraLine << "[RT-PLUGIN-MAP] hash=" << hashText
                       << " SR=" << snapshot.sampleRate
                       << " BS=" << snapshot.bufferSize
                       << " n=" << count()
                       << " | " << items_.joinIntoString (",");
    return snapshot;
}

} // namespace ToviPatch

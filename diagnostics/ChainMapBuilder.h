#pragma once

#include "diagnostics/PatchLogger.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace ToviPatch
{

// Builds the chain snapshot that the server core's chain query function
// returns: the chain hash over every loaded slot and the "[RT-PLUGIN-MAP]"
// line. The query function walks the strips (try-locking each) and adds
// every loaded slot in strip and slot order; the hash depends on that order.
// One builder per query, on the thread that runs the query (the message
// thread).
class ChainMapBuilder
{
public:
    // stripIndex and slotIndex count from 0; identifier is the plug-in
    // description's identifier string, name the instance's name.
    void addSlot (int stripIndex, int slotIndex, const juce::String& identifier, const juce::String& name);

    uint32_t hash() const noexcept { return hash_; }
    int count() const noexcept { return items_.size(); }

    // The snapshot for the current engine state: "satellite" with the format
    // while the engine runs, "pending" with zeros otherwise.
    ChainSnapshot makeSnapshot (bool engineRunning, double sampleRate, int blockSize) const;

    // h' = 31 h' + code point over the text's code points, 32-bit unsigned.
    static uint32_t identifierHash (const juce::String& identifier) noexcept;

    // h XOR (v + 0x9E3779B9 + (h << 6) + (h >> 2)), 32-bit unsigned.
    static uint32_t combine (uint32_t h, uint32_t v) noexcept;

private:
    uint32_t hash_ = 0;
    juce::StringArray items_;
};

} // namespace ToviPatch

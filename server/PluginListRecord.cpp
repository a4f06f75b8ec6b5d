/*
 * Turns a catalogue snapshot into the wire record that clients receive, maps format names to wire
 * codes, and counts entries for a log line. build copies each description field by field and calls
 * formatCode for each entry; countShellPlugins only reads the same array.
 */
#include "server/PluginListRecord.h"

#include <algorithm>

std::unique_ptr<ToviNet::PluginListPayload> PluginListRecord::build (const juce::Array<juce::PluginDescription>& types)
{
    auto record = std::make_unique<ToviNet::PluginListPayload>();
    // Entries past the cap are dropped: if types holds more than kNetPluginListMax, numPlugins
    // equals the cap and the rest are never sent. An empty catalogue gives 0 entries.
    const auto count = std::min (static_cast<size_t> (types.size()), ToviNet::kNetPluginListMax);
    record->numPlugins = static_cast<uint32_t> (count);

    for (size_t i = 0; i < count; ++i)
    {
        const auto& description = types.getReference (static_cast<int> (i));
        auto& entry = record->entries[i];

        entry.fileOrIdentifier = description.fileOrIdentifier;
        entry.name = description.name;
        entry.manufacturerName = description.manufacturerName;
        entry.category = description.category;
        // Both ids are signed in the description; the cast keeps the value modulo 2^32, so -1
        // arrives as 4294967295.
        entry.uniqueId = static_cast<uint32_t> (description.uniqueId);
        entry.deprecatedUid = static_cast<uint32_t> (description.deprecatedUid);
        entry.format = formatCode (description.pluginFormatName);
        entry.isInstrument = description.isInstrument ? 1 : 0;
    }

    return record;
}

ToviNet::PluginFormatCode PluginListRecord::formatCode (const juce::String& formatName) noexcept
{
    // The match is exact and case-sensitive, so "vst3" or "AU" fall through to Other.
    if (formatName == "VST3")
        return ToviNet::PluginFormatCode::Vst3;

    if (formatName == "AudioUnit")
        return ToviNet::PluginFormatCode::AudioUnit;

    return ToviNet::PluginFormatCode::Other;
}

int PluginListRecord::countShellPlugins (const juce::Array<juce::PluginDescription>& types, int count)
{
    int shellPlugins = 0;

    // The bound is the smaller of count and the array size, so an oversized count cannot read past
    // the array, and a count of 0 or less gives 0.
    for (int i = 0; i < std::min (count, types.size()); ++i)
    {
        const auto& description = types.getReference (i);

        // A fixed word is looked for in three fields; an entry matching several fields still adds
        // one.
        if (description.manufacturerName.containsIgnoreCase ("Waves") || description.name.containsIgnoreCase ("Waves")
            || description.fileOrIdentifier.containsIgnoreCase ("Waves"))
            ++shellPlugins;
    }

    return shellPlugins;
}

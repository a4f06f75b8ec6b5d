/*
 * Checks that PluginListRecord::build copies each plugin description, in order, into a record
 * entry. Text is cut to fit, the format name is mapped to a code and the instrument flag becomes 0
 * or 1. Entries past the count keep their defaults, and at most 3000 are sent. countShellPlugins
 * is checked to count entries among those sent that match by maker, name or path text in any case,
 * each counted once.
 */
#include "server/PluginListRecord.h"

#include <gtest/gtest.h>

namespace
{

juce::PluginDescription describe (const juce::String& name, const juce::String& format, int uid)
{
    juce::PluginDescription description;
    description.name = name;
    description.manufacturerName = "Tovi";
    description.category = "Fx";
    description.pluginFormatName = format;
    description.fileOrIdentifier = "/p/" + name + ".vst3";
    description.uniqueId = uid;
    // deprecatedUid is uid + 1, so the two ids can be told apart in the checks.
    description.deprecatedUid = uid + 1;
    return description;
}

} // namespace

TEST (PluginListRecord, FillsEachEntryFromItsDescriptionInOrder)
{
    auto synth = describe ("Synth", "AudioUnit", 7);
    synth.isInstrument = true;
    // Over-long texts are cut: a 70-character name keeps 63 characters and a 1501-character path
    // keeps 1023.
    synth.name = juce::String::repeatedString ("n", 70);
    synth.fileOrIdentifier = "/" + juce::String::repeatedString ("f", 1500);

    const auto record = PluginListRecord::build ({ describe ("Gain", "VST3", 5), synth, describe ("Old", "VST", 9) });

    ASSERT_EQ (record->numPlugins, 3u);
    const auto& gain = record->entries[0];
    EXPECT_EQ (gain.name.toString(), "Gain");
    EXPECT_EQ (gain.manufacturerName.toString(), "Tovi");
    EXPECT_EQ (gain.category.toString(), "Fx");
    EXPECT_EQ (gain.fileOrIdentifier.toString(), "/p/Gain.vst3");
    EXPECT_EQ (gain.uniqueId, 5u);
    EXPECT_EQ (gain.deprecatedUid, 6u);
    EXPECT_EQ (gain.format, ToviNet::PluginFormatCode::Vst3);
    EXPECT_EQ (gain.isInstrument, 0);

    const auto& cut = record->entries[1];
    EXPECT_EQ (cut.format, ToviNet::PluginFormatCode::AudioUnit);
    EXPECT_EQ (cut.isInstrument, 1);
    EXPECT_EQ (cut.name.toString(), juce::String::repeatedString ("n", 63));
    EXPECT_EQ (cut.fileOrIdentifier.toString(), synth.fileOrIdentifier.substring (0, 1023));

    // The format name VST maps to Other.
    EXPECT_EQ (record->entries[2].format, ToviNet::PluginFormatCode::Other);
    // Entries beyond numPlugins compare equal to a default entry.
    EXPECT_EQ (record->entries[3], ToviNet::PluginListEntry {});
}

TEST (PluginListRecord, SendsAtMostThreeThousandAndCountsShellPluginsOnce)
{
    juce::Array<juce::PluginDescription> types;
    for (int i = 0; i < 3001; ++i)
        types.add (describe ("P" + juce::String (i), "VST3", i));

    // Entry 0 matches by both maker and name yet counts once, entry 1 matches by a path in
    // capitals, and entry 3000 lies past the cap, so the count is 2.
    types.getReference (0).manufacturerName = "Waves Audio";
    types.getReference (0).name = "Waves Thing";
    types.getReference (1).fileOrIdentifier = "/x/WAVES/y.vst3";
    types.getReference (3000).name = "waves beyond the cap";

    const auto record = PluginListRecord::build (types);
    EXPECT_EQ (record->numPlugins, 3000u);
    EXPECT_EQ (record->entries[2999].name.toString(), "P2999");
    EXPECT_EQ (PluginListRecord::countShellPlugins (types, static_cast<int> (record->numPlugins)), 2);
    // An empty list gives an empty record.
    EXPECT_EQ (PluginListRecord::build ({})->numPlugins, 0u);
}

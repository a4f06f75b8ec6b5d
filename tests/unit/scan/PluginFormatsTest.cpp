/*
 * Checks the plug-in format set that ToviCommon::addPluginFormats installs into a JUCE format
 * manager: a VST3 format at index 0 and an AudioUnit-named format at index 1. The tests probe
 * which paths each format claims. They also show that the AudioUnit format lists nothing and
 * refuses to create instances, returning a fixed error text. A real fixture bundle is found and
 * created through the VST3 format while the shared plug-in module lock is held.
 */
#include "platform/AudioUnitStandInFormat.h"
#include "platform/PluginModuleLock.h"
#include "scan/PluginFormats.h"
#include "tests/support/FixturePaths.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{

struct PluginFormatsTest : testing::Test
{
    juce::AudioPluginFormatManager manager;
    // Every test starts from a fresh manager filled only by the code under test, so the format
    // count and order come from addPluginFormats alone.
    void SetUp() override { ToviCommon::addPluginFormats (manager); }
    // Index 1 is the AudioUnit format, as the first test asserts; dereferencing it needs at least
    // two registered formats.
    juce::AudioPluginFormat& standIn() { return *manager.getFormat (1); }
};

} // namespace

TEST_F (PluginFormatsTest, Vst3FirstThenTheAudioUnitStandIn)
{
    ASSERT_EQ (manager.getNumFormats(), 2);
    EXPECT_EQ (manager.getFormat (0)->getName(), "VST3");
    EXPECT_EQ (manager.getFormat (1)->getName(), "AudioUnit");
}

TEST_F (PluginFormatsTest, StandInClaimsComponentPathsOnly)
{
    // The match is on the final extension, ignoring letter case and a trailing slash; a longer
    // extension, a bare folder named component, a VST3 path and the empty string are all rejected.
    const struct { const char* path; bool claimed; } cases[] = {
        { "/Library/Audio/Plug-Ins/Components/Foo.component", true },
        { "/Library/Audio/Plug-Ins/Components/Foo.COMPONENT", true },
        { "/Library/Audio/Plug-Ins/Components/Foo.component/", true },
        { "/Library/Audio/Plug-Ins/Components/Foo.components", false },
        { "/Library/Audio/Plug-Ins/component", false },
        { "/Library/Audio/Plug-Ins/VST3/Foo.vst3", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (standIn().fileMightContainThisPluginType (c.path), c.claimed) << c.path;

    // The fixture is a VST3 bundle, so format 0 must claim it and the AudioUnit format must not.
    const auto fixture = tovi::test::fixtureBundle ("ToviFixtureGain").getFullPathName();
    EXPECT_FALSE (standIn().fileMightContainThisPluginType (fixture));
    EXPECT_TRUE (manager.getFormat (0)->fileMightContainThisPluginType (fixture));
}

TEST_F (PluginFormatsTest, StandInFindsNoPluginInAComponentBundle)
{
    const auto bundle = tovi::test::tempHome().getChildFile ("Library/Audio/Plug-Ins/Components/Foo.component");
    // A binary under Contents/MacOS makes the bundle look real on disk, and the VST3 check
    // confirms that no other format picks it up.
    ASSERT_TRUE (bundle.getChildFile ("Contents/MacOS/Foo").create().wasOk());
    ASSERT_FALSE (manager.getFormat (0)->fileMightContainThisPluginType (bundle.getFullPathName()));

    juce::OwnedArray<juce::PluginDescription> found;
    standIn().findAllTypesForFile (found, bundle.getFullPathName());

    EXPECT_TRUE (found.isEmpty());
    // The name comes from the bundle's file stem, "Foo", even though no description was found.
    EXPECT_EQ (standIn().getNameOfPluginFromIdentifier (bundle.getFullPathName()), "Foo");
    EXPECT_TRUE (standIn().searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, true).isEmpty());
}

TEST_F (PluginFormatsTest, CreatingAnAudioUnitFailsWithItsReason)
{
    juce::PluginDescription description;
    description.name = "Foo";
    description.pluginFormatName = "AudioUnit";
    description.fileOrIdentifier = "/Library/Audio/Plug-Ins/Components/Foo.component";

    juce::String error;
    // createPluginInstance picks the format by pluginFormatName, so this reaches the AudioUnit
    // format and returns its reason through the out parameter.
    const auto instance = manager.createPluginInstance (description, 48000.0, 128, error);

    EXPECT_EQ (instance, nullptr);
    EXPECT_EQ (error, "Audio Unit plug-ins cannot be hosted on this platform");
    EXPECT_FALSE (manager.doesPluginStillExist (description));
}

TEST_F (PluginFormatsTest, AFixtureBundleIsFoundAndCreatedThroughTheVst3Format)
{
    // Module loading is serialised through this recursive lock for the whole test, covering both
    // the scan and the instance creation.
    std::lock_guard<std::recursive_mutex> guard (tovi::platform::pluginModuleLock());
    const auto fixture = tovi::test::fixtureBundle ("ToviFixtureGain").getFullPathName();

    juce::OwnedArray<juce::PluginDescription> found;
    // Every registered format is asked, so a count of one shows that only the VST3 format reports
    // the fixture.
    for (auto* format : manager.getFormats())
        format->findAllTypesForFile (found, fixture);

    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "ToviFixtureGain");
    EXPECT_EQ (found[0]->pluginFormatName, "VST3");

    juce::String error;
    const auto instance = manager.createPluginInstance (*found[0], 48000.0, 128, error);
    EXPECT_NE (instance, nullptr) << error;
}

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

// The self-check classes register from static objects of their own
// translation units; the suite runs them in registration order, so the
// order in which the objects were linked is part of the suite.
TEST (SelfCheckRegistry, TwelveClassesInSuiteOrderAllInTheToviCategory)
{
    const juce::StringArray expected {
        "StripAggregates",
        "SilentReboot",
        "PluginEditorScale",
        "RoutingTypes",
        "T2_MultiTU_NodeIdRegression",
        "T5_PlugScanWorkerObs",
        "T6_RssSampleObs",
        "T7_NetDropJitterObs",
        "T9_ObsKeyContract",
        "T8_PatchHeaderHash",
        "T10_SoakNetwork",
        "SatTransitionLog contract",
    };

    juce::StringArray registered;
    for (auto* test : juce::UnitTest::getAllTests())
    {
        registered.add (test->getName());
        EXPECT_EQ (test->getCategory(), "Tovi") << test->getName();
    }

    EXPECT_EQ (registered.joinIntoString (", ").toStdString(), expected.joinIntoString (", ").toStdString());
}

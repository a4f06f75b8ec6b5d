/*
 * Helpers for tests that use the VST3 fixture bundles: they describe and create instances under
 * the shared plug-in module lock, find the Gain parameter, build a fixed stereo input block and
 * pump the message loop. createFixture goes through describeFixture, so a bundle with no types
 * records one failure and yields a null instance.
 */
#include "tests/support/FixtureInstances.h"

#include "platform/PluginModuleLock.h"
#include "tests/support/FixturePaths.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tovi::test
{

juce::PluginDescription describeFixture (const juce::String& bundleName)
{
    // Held so that reading the bundle never overlaps another scan or load in this process.
    const std::lock_guard lock (tovi::platform::pluginModuleLock());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, fixtureBundle (bundleName).getFullPathName());

    // ADD_FAILURE records a non-fatal failure; createFixture recognises the returned empty
    // description by its empty fileOrIdentifier.
    if (types.isEmpty())
    {
        ADD_FAILURE() << "no plug-in in fixture " << bundleName;
        return {};
    }

    // Only the first type is used; it is copied out because the OwnedArray deletes its elements on
    // return.
    return *types[0];
}

std::unique_ptr<juce::AudioPluginInstance> createFixture (const juce::String& bundleName, double sampleRate,
                                                          int blockSize)
{
    // Held across the lookup and the creation, so that no scan or load runs
    // in between (the lock is recursive).
    const std::lock_guard lock (tovi::platform::pluginModuleLock());

    const auto description = describeFixture (bundleName);

    if (description.fileOrIdentifier.isEmpty())
        return {};

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);

    if (instance == nullptr)
        ADD_FAILURE() << "cannot create " << bundleName << ": " << error;

    return instance;
}

juce::AudioProcessorParameter& gainParameter (juce::AudioPluginInstance& instance)
{
    // Names are read truncated to 32 characters, and the first one equal to "Gain" wins. It throws
    // instead of failing the test because a reference must be returned.
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (32) == "Gain")
            return *parameter;

    throw std::runtime_error ("fixture without a Gain parameter");
}

juce::AudioBuffer<float> makeTestBlock (int numSamples)
{
    juce::AudioBuffer<float> block (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        // The modulo keeps channel 0 between 0.25 and 0.349 (i = 150 gives 0.25 + 0.05 = 0.30),
        // and channel 1 between -0.5 and about -0.466 with a period of 50.
        block.setSample (0, i, 0.25f + 0.001f * static_cast<float> (i % 100));
        block.setSample (1, i, -0.5f + 0.0007f * static_cast<float> (i % 50));
    }

    return block;
}

void runMessageLoop (int milliseconds)
{
    // Dispatches on the calling thread for the given time, so it must be called from the message
    // thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

} // namespace tovi::test

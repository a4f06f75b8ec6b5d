/*
 * Tests ShellFilePass::run, which scans a list of shell plug-in files in order and returns every
 * description found, or no value when its owner-gone check says so. It posts its work through a
 * Post function and reports progress to a Listener. The first test runs the pass on its own thread
 * while this thread pumps the message loop, because the posted scans run only when the message
 * thread serves them. The last test checks the title and text of the wait window.
 */
#include "scan/ShellFilePass.h"
#include "tests/support/FixtureInstances.h"
#include "tests/support/FixturePaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

using ToviCommon::ShellFilePass;

namespace
{

// Hands each piece of posted work to the JUCE message queue, so it runs only while the test loop
// serves messages.
const ShellFilePass::Post postToMessageThread = [] (std::function<void()> work)
{
    juce::MessageManager::callAsync (std::move (work));
};

} // namespace

TEST (ShellFilePass, ScansEachShellFileOnTheMessageThreadInOrder)
{
    const auto shell = tovi::test::fixtureBundle ("ToviFixtureWaveShell").getFullPathName();
    const auto multi = tovi::test::fixtureBundle ("ToviFixtureMulti").getFullPathName();

    juce::StringArray started;
    juce::StringArray scanned;
    ShellFilePass::Listener listener;
    // The index and count seen here are 1-based, as the expected "1/2" strings show.
    listener.fileStarted = [&] (int i, int n, const juce::String& stem) { started.add (juce::String (i) + "/" + juce::String (n) + " " + stem); };
    listener.fileScanned = [&] (int i, int, const juce::String& path, const juce::Array<juce::PluginDescription>& found)
    {
        scanned.add (juce::String (i) + " " + path + " " + juce::String (found.size()));
    };

    std::optional<juce::Array<juce::PluginDescription>> result;
    std::atomic<bool> finished { false };

    std::thread pass ([&]
    {
        result = ShellFilePass::run ({ shell, multi }, [] { return false; }, postToMessageThread, listener);
        finished = true;
    });

    // Pumps messages in 20 ms slices for up to 30 seconds, until the pass thread flags that it has
    // finished. The join then orders the read of result after the thread's write.
    for (int waited = 0; ! finished && waited < 30000; waited += 20)
        tovi::test::runMessageLoop (20);
    pass.join();

    ASSERT_TRUE (result.has_value());
    juce::StringArray names;
    for (const auto& description : *result)
        names.add (description.name);

    EXPECT_EQ (names, juce::StringArray ("ToviShell One", "ToviShell Two", "ToviShell Three",
                                         "ToviMulti Alpha", "ToviMulti Beta", "ToviMulti Gamma"));
    EXPECT_EQ (started, juce::StringArray ("1/2 ToviFixtureWaveShell", "2/2 ToviFixtureMulti"));
    EXPECT_EQ (scanned, juce::StringArray ("1 " + shell + " 3", "2 " + multi + " 3"));
}

TEST (ShellFilePass, EndsWithNothingWhenItsOwnerIsGone)
{
    std::atomic<bool> gone { true };
    // The gone check is true at once and the post function drops its work, so run must return no
    // value without scanning the file.
    const auto result = ShellFilePass::run ({ "/nowhere/WaveShell.vst3" }, [&] { return gone.load(); },
                                            [] (std::function<void()>) {}, {});
    EXPECT_FALSE (result.has_value());
}

TEST (ShellFilePass, TheWaitWindowSaysWhichFileAndToWait)
{
    EXPECT_EQ (ShellFilePass::windowTitle (2, 3), "WaveShell Scan (2/3)");
    EXPECT_EQ (ShellFilePass::windowText (2, 3, "Foo"),
               juce::String::fromUTF8 ("Scanning WaveShell (2/3)\nFoo \xe2\x80\x94 Please wait..."));
}

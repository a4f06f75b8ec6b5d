// The jitter depth the window sets for every channel stream: its label, what
// each stream gets, and the slider's burst applied once it rests.

#include "net/ToviAudioServer.h"
#include "server/JitterDepth.h"
#include "tests/unit/server/ServerObjectTestSupport.h"

#include <gtest/gtest.h>

using namespace tovi::test;

TEST (JitterDepth, TheLabelShowsTheDepthInMillisecondsAtTheFormat)
{
    struct Case
    {
        int depth;
        double sampleRate;
        int blockSize;
        const char* text;
    };

    // The label shows depth × block at the rate: 3 × 128 / 48 000 = 8.0 ms and 2 × 512 / 44 100 ≈
    // 23.2 ms, with 44 100 written as 44k. A zero block or a zero rate gives 0.0 ms.
    const Case cases[] = {
        { 3, 48000.0, 128, "Jitter Depth:  3×  (~8.0ms @ 48k/128)" },
        { 2, 44100.0, 512, "Jitter Depth:  2×  (~23.2ms @ 44k/512)" },
        { 5, 48000.0, 0, "Jitter Depth:  5×  (~0.0ms @ 48k/0)" },
        { 5, 0.0, 128, "Jitter Depth:  5×  (~0.0ms @ 0k/128)" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (JitterDepth::labelText (c.depth, c.sampleRate, c.blockSize), juce::String::fromUTF8 (c.text));
}

TEST (JitterDepth, EveryStreamGetsBetweenOneAndSixteenOfItsOwnBlocksWithinItsRing)
{
    ToviNet::ToviAudioServer audioServer;
    // Each stream keeps the block size of the prepare call before it was opened: stream 1 uses 128
    // and stream 3 uses 512.
    audioServer.prepare (48000, 128);
    ASSERT_TRUE (audioServer.openChannel (1));
    audioServer.prepare (48000, 512);
    ASSERT_TRUE (audioServer.openChannel (3));
    auto& small = *audioServer.getStream (1);
    auto& large = *audioServer.getStream (3);

    struct Case
    {
        int samples;
        uint32_t smallDepth, smallWindow, largeDepth, largeWindow;
    };

    // A stream's depth is held between one and sixteen of its own blocks. 384 is three 128-blocks
    // but less than one 512-block, so the large stream gets 512. 4608 exceeds sixteen 128-blocks,
    // so the small stream gets 2048.
    const Case cases[] = {
        { JitterDepth::depthSamples (3, 128), 384, 8, 512, 8 },
        { JitterDepth::depthSamples (9, 512), 2048, 16, 4608, 9 },
        // 16 blocks of 512 would fill the whole ring: one block stays free.
        { JitterDepth::depthSamples (16, 512), 2048, 16, 7680, 16 },
        { JitterDepth::depthSamples (1, 0), 128, 8, 512, 8 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.samples);
        // Cleared first so the checks below show that applying the depth sets priming again.
        small.priming = false;
        large.priming = false;

        // Returns 2, one for each of the two streams opened above.
        EXPECT_EQ (JitterDepth::applyToStreams (audioServer, c.samples), 2);

        EXPECT_EQ (small.jitterDepthFrames.load(), c.smallDepth);
        EXPECT_EQ (small.reorderWindowPackets.load(), c.smallWindow);
        EXPECT_EQ (large.jitterDepthFrames.load(), c.largeDepth);
        EXPECT_EQ (large.reorderWindowPackets.load(), c.largeWindow);
        EXPECT_TRUE (small.priming.load());
        EXPECT_TRUE (large.priming.load());
    }

    // Stopped streams are updated as well; missing ones are skipped.
    audioServer.stop();
    EXPECT_EQ (JitterDepth::applyToStreams (audioServer, 256), 2);
}

TEST (JitterDepthControl, ASliderBurstReachesEveryStreamOnceTheSliderRests)
{
    auto server = serverWithItsEngine();
    // The server built with its engine starts in satellite mode.
    ASSERT_TRUE (server->engineSwitch().isSatelliteMode());

    auto& controls = server->controls();
    auto& audioServer = server->audioServer();
    const auto startDepth = audioServer.getStream (1)->jitterDepthFrames.load();

    for (int value = 3; value <= 9; ++value)
    {
        // With a synchronous notification, the label and the status change at once, before the
        // depth is applied.
        controls.jitterSlider.setValue (value, juce::sendNotificationSync);
        EXPECT_TRUE (controls.jitterLabel.getText().startsWith ("Jitter Depth:  " + juce::String (value)));
        EXPECT_EQ (controls.jitterStatusLabel.getText(), juce::String::fromUTF8 ("Applying…"));
    }

    // 9 × 512 = 4608 samples at 44 100 Hz come to about 104.5 ms.
    EXPECT_EQ (controls.jitterLabel.getText(), juce::String::fromUTF8 ("Jitter Depth:  9×  (~104.5ms @ 44k/512)"));
    // Not yet: the timer has not had its turn on the message thread.
    EXPECT_EQ (audioServer.getStream (1)->jitterDepthFrames.load(), startDepth);

    // Runs the message loop until the timer has applied the last value to all 64 streams.
    ASSERT_TRUE (dispatchUntil ([&] { return controls.jitterStatusLabel.getText() == "64 ch updated"; }));

    for (int channel = 1; channel <= ToviNet::ToviAudioServer::kNumChannels; ++channel)
    {
        const auto& stream = *audioServer.getStream (channel);
        EXPECT_EQ (stream.jitterDepthFrames.load(), 4608u) << channel;
        EXPECT_EQ (stream.reorderWindowPackets.load(), 9u) << channel;
    }

    const auto lines = debugLogLinesStartingWith (juce::StringArray ("[N-M1]"));
    // Seven slider moves produce one log line, and it carries the final 4608 samples.
    ASSERT_EQ (lines.size(), 1);
    const auto& line = lines[0];
    EXPECT_TRUE (line.startsWith (juce::String::fromUTF8 ("[N-M1] setJitterDepth x9 samples=4608 → 64 ch | repriming @"))) << line;
    EXPECT_TRUE (line.endsWith (" | rx=0 gap=0 capDrop=0 sendDrop=0")) << line;

    // The local time of day in the 12-hour form, as 3:04:05pm.
    const auto time = line.fromFirstOccurrenceOf ("@", false, false).upToFirstOccurrenceOf (" ", false, false);
    EXPECT_TRUE (time.endsWith ("am") || time.endsWith ("pm")) << time;
    EXPECT_TRUE (time.dropLastCharacters (2).matchesWildcard ("*:??:??", false)) << time;
}

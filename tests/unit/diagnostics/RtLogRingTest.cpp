/*
 * Exercises RtLogRing, a fixed ring of 256 text slots. push formats one line into a slot. drain
 * hands the queued lines to a writer in push order, then writes a report of how many pushes found
 * the ring full since the last drain. requestEarlyDrain is called once when the backlog reaches
 * 192 and is not called again until handleEarlyDrain clears the request. Cases cover a producer on
 * another thread, the cut of long text and index wrap-around at 2^32.
 */
#include "diagnostics/RtLogRing.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

struct Drained
{
    juce::StringArray lines;
    std::function<void (const juce::String&)> writer() { return [this] (const juce::String& l) { lines.add (l); }; }
};

const juce::String dropLine (int n)
{
    // The report drain writes after the kept lines; n is the number of pushes that found the ring
    // full.
    return "[T-11][RT-LOG-DROP] " + juce::String (n) + juce::String::fromUTF8 ("건 드롭 — kRtLogSlots=256 증가 검토");
}

} // namespace

TEST (RtLogRing, FullRingCountsDropsAndDrainsInPushOrderFromASecondThread)
{
    RtLogRing ring;
    int earlyDrains = 0;
    ring.requestEarlyDrain = [&] { ++earlyDrains; };

    std::thread producer ([&] {
        // Three hundred pushes into 256 slots: the first 256 are kept and the remaining 44 are
        // counted as drops.
        for (int i = 0; i < 300; ++i)
            ring.push ("line %d", i);
    });
    producer.join();

    // Only the push that brought the backlog to 192 asked for an early drain.
    EXPECT_EQ (earlyDrains, 1);

    Drained out;
    ring.drain (out.writer());
    ASSERT_EQ (out.lines.size(), 257);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ (out.lines[i], "line " + juce::String (i));
    EXPECT_EQ (out.lines[256], dropLine (44));

    Drained again;
    ring.drain (again.writer());
    // The first drain also reset the drop count, so nothing is left to report.
    EXPECT_TRUE (again.lines.isEmpty());
}

TEST (RtLogRing, EarlyDrainIsAskedForAgainOnlyAfterItWasHandled)
{
    RtLogRing ring;
    int earlyDrains = 0;
    ring.requestEarlyDrain = [&] { ++earlyDrains; };
    Drained out;

    for (int i = 0; i < 192; ++i)
        ring.push ("a");
    EXPECT_EQ (earlyDrains, 1);
    ring.drain (out.writer()); // the housekeeping drain does not clear the request
    for (int i = 0; i < 192; ++i)
        ring.push ("b");
    // The request from the first batch is still pending after the plain drain, so reaching 192
    // again does not call requestEarlyDrain a second time.
    EXPECT_EQ (earlyDrains, 1);

    ring.handleEarlyDrain (out.writer());
    for (int i = 0; i < 192; ++i)
        ring.push ("c");
    EXPECT_EQ (earlyDrains, 2);
}

TEST (RtLogRing, LongTextIsCutTo319Bytes)
{
    RtLogRing ring;
    const std::string text (400, 'x');
    ring.push ("%s", text.c_str());

    Drained out;
    ring.drain (out.writer());
    ASSERT_EQ (out.lines.size(), 1);
    // Exactly one line comes out, so the excess text is discarded rather than carried into another
    // slot.
    EXPECT_EQ (out.lines[0], juce::String (std::string (319, 'x')));
}

TEST (RtLogRing, IndicesWrapAtTwoToTheThirtyTwoWithoutLosingLines)
{
    RtLogRing ring;
    // Starting 256 below 2^32 makes the indices pass zero after 256 pushes; draining every 100
    // pushes keeps the backlog under 256, so no push is dropped.
    ring.resetIndicesForTest (0xFFFFFF00u);
    Drained out;

    // 256 lines before the wrap, then 400 across it: none lost, none repeated.
    for (int i = 0; i < 656; ++i)
    {
        ring.push ("n%d", i);
        if (i % 100 == 99)
            ring.drain (out.writer());
    }
    ring.drain (out.writer());

    ASSERT_EQ (out.lines.size(), 656);
    for (int i = 0; i < 656; ++i)
        EXPECT_EQ (out.lines[i], "n" + juce::String (i));
}

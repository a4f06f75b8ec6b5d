// Self-check of the strip aggregates that the server recounts after every
// channel update: the real templates, run over the smallest strip they accept.

#include "engine/StripAggregates.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

namespace
{

// Stands in for a strip and carries only the two fields the aggregates read: a solo flag and a
// latency in samples.
struct MockStrip
{
    std::atomic<bool> soloed { false };
    int latencySamples = 0;
};

// Each strip is held by unique_ptr because std::atomic is neither copyable nor movable, so
// MockStrip could not sit by value in a vector that grows. Every new strip starts unsoloed with a
// latency of 0.
std::vector<std::unique_ptr<MockStrip>> makeStrips (int n)
{
    std::vector<std::unique_ptr<MockStrip>> strips;
    for (int i = 0; i < n; ++i)
        strips.push_back (std::make_unique<MockStrip>());
    return strips;
}

class StripAggregatesTests final : public juce::UnitTest
{
public:
    StripAggregatesTests() : juce::UnitTest ("StripAggregates", "Tovi") {}

    void runTest() override
    {
        {
            beginTest ("countSoloedStrips - none soloed returns 0");
            const auto strips = makeStrips (4);
            expectEquals (countSoloedStrips (strips, 4), 0);
        }
        {
            beginTest ("countSoloedStrips - partial solo counted");
            const auto strips = makeStrips (5);
            // Soloes strips 1 and 3 out of 0 to 4, so the expected count is 2 and neither
            // neighbour of a soloed strip may be counted.
            strips[1]->soloed.store (true);
            strips[3]->soloed.store (true);
            expectEquals (countSoloedStrips (strips, 5), 2);
        }
        {
            beginTest ("countSoloedStrips - numChannels less than array size only counts range");
            const auto strips = makeStrips (8);
            for (auto& strip : strips)
                strip->soloed.store (true);
            // All 8 strips are soloed but only 3 channels are passed, so a result of 3 shows the
            // count stops at numChannels rather than at the array size.
            expectEquals (countSoloedStrips (strips, 3), 3);
        }
        {
            beginTest ("countSoloedStrips - all soloed");
            const auto strips = makeStrips (6);
            for (auto& strip : strips)
                strip->soloed.store (true);
            expectEquals (countSoloedStrips (strips, 6), 6);
        }
        {
            beginTest ("maxLatencySamples - picks maximum");
            const auto strips = makeStrips (4);
            // The maximum, 100, sits at index 1, neither first nor last, so the scan must look
            // past both ends.
            const int latencies[] = { 10, 100, 50, 30 };
            for (size_t i = 0; i < strips.size(); ++i)
                strips[i]->latencySamples = latencies[i];
            expectEquals (maxLatencySamples (strips, 4), 100);
        }
        {
            beginTest ("maxLatencySamples - all zero returns 0");
            const auto strips = makeStrips (3);
            // Every latency keeps the 0 that makeStrips gave it.
            expectEquals (maxLatencySamples (strips, 3), 0);
        }
        {
            beginTest ("maxLatencySamples - single element");
            const auto strips = makeStrips (1);
            strips[0]->latencySamples = 777;
            expectEquals (maxLatencySamples (strips, 1), 777);
        }
    }
};

StripAggregatesTests stripAggregatesTestsInstance;

} // namespace

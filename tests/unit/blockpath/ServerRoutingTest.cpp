/*
 * Tests how a strip's raw left/right route values become channel pairs, which route values are
 * accepted, the defaults and copies of ServerRouting, each strip's starting pair in EngineState,
 * and how EngineBlockProcessor::routeInputs fills strip input buffers from the virtual inputs. The
 * same table of cases drives both the input and the output resolvers.
 */
#include "engine/EngineBlockProcessor.h"
#include "engine/EngineState.h"
#include "engine/ServerRouting.h"

#include <gtest/gtest.h>

namespace
{

// Raw left/right values plus the pair they should resolve to, where -1 means no connection. Per
// the table, 0 to 127 pass through unchanged, a negative right copies the resolved left, and 128,
// 255, 2000 and 3063 resolve to no connection.
struct RoutingCase
{
    const char* name;
    int left, right;
    int expectedLeft, expectedRight;
};

// Both directions resolve by the same rules.
const RoutingCase kRoutingCases[] = {
    { "default pair", 4, 5, 4, 5 },
    { "negative right follows left", 6, -1, 6, 6 },
    { "both negative: nothing", -1, -1, -1, -1 },
    { "128 is no connection", 128, 3, -1, 3 },
    { "255 is no connection", 2, 255, 2, -1 },
    { "route identifier 2000", 2000, 1, -1, 1 },
    { "route identifier 3063", 0, 3063, 0, -1 },
    { "last channel", 127, 126, 127, 126 },
    { "negative right follows an unconnected left", 200, -5, -1, -1 },
};

} // namespace

TEST (ServerRouting, ResolvesInputsAndOutputsByOneTable)
{
    for (const auto& c : kRoutingCases)
    {
        SCOPED_TRACE (c.name);
        ServerRouting routing;
        // The same values go to both sides, so both resolvers must agree on every case.
        routing.set (c.left, c.right, c.left, c.right);

        const auto in = resolveStripInput (routing);
        const auto out = resolveStripOutput (routing);
        EXPECT_EQ (in.left, c.expectedLeft);
        EXPECT_EQ (in.right, c.expectedRight);
        EXPECT_EQ (out.left, c.expectedLeft);
        EXPECT_EQ (out.right, c.expectedRight);
    }
}

TEST (ServerRouting, DefaultsCopiesAndAcceptedValues)
{
    const ServerRouting fresh;
    EXPECT_EQ (fresh.inL.load(), 0);
    EXPECT_EQ (fresh.inR.load(), 1);
    EXPECT_EQ (fresh.outL.load(), 0);
    EXPECT_EQ (fresh.outR.load(), 1);

    // Only the sum is checked; the defaults 0, 1, 0, 1 give 2.
    const ChannelRouting other;
    EXPECT_EQ (other.inL.load() + other.inR.load() + other.outL.load() + other.outR.load(), 2);

    ServerRouting source;
    source.set (9, -1, 2000, 127);
    // The copy constructor and assignment must both keep all four raw values, including -1 and
    // 2000, which resolution would turn into no connection.
    const ServerRouting copied (source);
    ServerRouting assigned;
    assigned = source;

    for (const ServerRouting* r : std::initializer_list<const ServerRouting*> { &copied, &assigned })
    {
        EXPECT_EQ (r->inL.load(), 9);
        EXPECT_EQ (r->inR.load(), -1);
        EXPECT_EQ (r->outL.load(), 2000);
        EXPECT_EQ (r->outR.load(), 127);
    }

    // The edges tested here bound the accepted ranges at -1 to 255, 2000 to 2063 and 3000 to 3063.
    for (int accepted : { -1, 0, 127, 255, 2000, 2063, 3000, 3063 })
        EXPECT_TRUE (isRouteValueAccepted (accepted)) << accepted;

    for (int refused : { -2, 256, 1999, 2064, 2999, 3064 })
        EXPECT_FALSE (isRouteValueAccepted (refused)) << refused;
}

TEST (ServerRouting, EngineStateStartsWithEachStripOnItsOwnPair)
{
    auto state = std::make_unique<EngineState>();

    // Strip i starts on the pair 2i and 2i+1; for example strip 3 uses 6 and 7 for both input and
    // output.
    for (int i = 0; i < kMaxChannels; ++i)
    {
        const auto& r = state->routing_[static_cast<size_t> (i)];
        EXPECT_EQ (r.inL.load(), 2 * i);
        EXPECT_EQ (r.inR.load(), 2 * i + 1);
        EXPECT_EQ (r.outL.load(), 2 * i);
        EXPECT_EQ (r.outR.load(), 2 * i + 1);
    }
}

TEST (ServerRouting, InputRoutingFillsEveryStripFromItsVirtualInputs)
{
    auto state = std::make_unique<EngineState>();
    ASSERT_TRUE (state->prepareBuffers (48000.0, 16).wasOk());

    // Virtual input c carries the value c + 1 in every sample.
    for (int c = 0; c < kSvrVirtualChannels; ++c)
        juce::FloatVectorOperations::fill (state->virtualInputs_[static_cast<size_t> (c)], static_cast<float> (c + 1), 16);

    // Input 10 carries the value 11, and the negative right copies the left, so both sides read
    // 11.
    state->routing_[3].set (10, -1, 6, 7);    // both sides from input 10
    state->routing_[4].set (-1, -1, 8, 9);    // silence
    // Left 128 resolves to no connection and reads as silence; right 127 reads input 127's value,
    // 128.
    state->routing_[5].set (128, 127, 10, 11);
    state->routing_[6].set (0, 1, 12, 13);    // the same input as strip 0

    EngineBlockProcessor::routeInputs (*state, 16);

    auto expectStrip = [&] (int strip, float left, float right) {
        SCOPED_TRACE (strip);
        const auto& buffer = state->stripInputBuffers_[static_cast<size_t> (strip)];
        for (int i = 0; i < 16; ++i)
        {
            EXPECT_EQ (buffer.getSample (0, i), left);
            EXPECT_EQ (buffer.getSample (1, i), right);
        }
    };

    // Strips 0 and 63 keep their default pairs, 0/1 and 126/127, which read 1/2 and 127/128.
    expectStrip (0, 1.0f, 2.0f);
    expectStrip (3, 11.0f, 11.0f);
    expectStrip (4, 0.0f, 0.0f);
    expectStrip (5, 0.0f, 128.0f);
    expectStrip (6, 1.0f, 2.0f);
    expectStrip (63, 127.0f, 128.0f);
}

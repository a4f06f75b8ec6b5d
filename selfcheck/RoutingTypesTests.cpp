// Self-check of the routing types and constants of the engine: the defaults
// of both routing records, the copies of ServerRouting (whose atomic members
// do not copy by themselves), and the six routing constants.

#include "engine/ServerRouting.h"

#include <juce_core/juce_core.h>

namespace
{

// Checks that both routing records default to inputs 0/1 and outputs 0/1, and that ServerRouting
// copies carry the stored atomic values.
class RoutingTypesTests final : public juce::UnitTest
{
public:
    RoutingTypesTests() : juce::UnitTest ("RoutingTypes", "Tovi") {}

    void runTest() override
    {
        {
            beginTest ("ServerRouting default init");
            const ServerRouting routing;
            expectEquals (routing.inL.load(), 0);
            expectEquals (routing.inR.load(), 1);
            expectEquals (routing.outL.load(), 0);
            expectEquals (routing.outR.load(), 1);
        }
        {
            beginTest ("ServerRouting copy ctor preserves atomic values");
            ServerRouting source;
            source.inL.store (10);
            source.inR.store (11);
            source.outL.store (20);
            source.outR.store (21);
            // std::atomic has a deleted copy constructor, so this line builds only because
            // ServerRouting declares its own copy constructor.
            const ServerRouting copy (source);
            expectEquals (copy.inL.load(), 10);
            expectEquals (copy.inR.load(), 11);
            expectEquals (copy.outL.load(), 20);
            expectEquals (copy.outR.load(), 21);
        }
        {
            beginTest ("ServerRouting copy assign preserves atomic values");
            ServerRouting source;
            source.inR.store (5);
            source.outL.store (42);
            ServerRouting target;
            // Only the two stored members are checked. inL and outR hold the same defaults on both
            // sides, so they could not reveal a missing copy.
            target = source;
            expectEquals (target.inR.load(), 5);
            expectEquals (target.outL.load(), 42);
        }
        {
            beginTest ("ChannelRouting atomic defaults");
            // ChannelRouting is a separate type and is checked against the same four defaults.
            const ChannelRouting routing;
            expectEquals (routing.inL.load(), 0);
            expectEquals (routing.inR.load(), 1);
            expectEquals (routing.outL.load(), 0);
            expectEquals (routing.outR.load(), 1);
        }
        {
            beginTest ("RoutingTypes constant values");
            // These constant values are pinned here, so changing any of them in the engine fails
            // this case.
            expectEquals (kMaxChannels, 64);
            expectEquals (kSlotsPerChannel, 8);
            expectEquals (kRouteSpareA, 5);
            expectEquals (kRouteSpareB, 16);
            expectEquals (kRouteIdBaseA, 2000);
            expectEquals (kRouteIdBaseB, 3000);
        }
    }
};

// The static instance registers the case set with JUCE's test list.
RoutingTypesTests routingTypesTestsInstance;

} // namespace

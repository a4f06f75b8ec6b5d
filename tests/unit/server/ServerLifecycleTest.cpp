// The server's lifecycle: which transition is taken from which state, and
// the engine's server-running flag that follows it.

#include "server/ServerLifecycle.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{

using State = ServerLifecycle::State;

// Brings a new lifecycle to a state through its own transitions.
void bringTo (ServerLifecycle& lifecycle, State state)
{
    // A new lifecycle is already stopped. Running and stopping go through a successful endStart,
    // and stopping then adds beginStop.
    if (state == State::stopped)
        return;

    lifecycle.beginStart();
    if (state == State::starting)
        return;

    lifecycle.endStart (true);
    if (state == State::stopping)
        lifecycle.beginStop();
}

// Names states for the trace messages; "?" is returned only for a value outside the four.
const char* nameOf (State state)
{
    switch (state)
    {
        case State::stopped:  return "stopped";
        case State::starting: return "starting";
        case State::running:  return "running";
        case State::stopping: return "stopping";
    }
    return "?";
}

} // namespace

TEST (ServerLifecycle, EachTransitionIsTakenOnlyFromItsStatesAndTheFlagMeansRunning)
{
    using Transition = std::function<void (ServerLifecycle&)>;

    const Transition beginStart = [] (ServerLifecycle& l) { l.beginStart(); };
    const Transition endStartListening = [] (ServerLifecycle& l) { l.endStart (true); };
    const Transition endStartFailed = [] (ServerLifecycle& l) { l.endStart (false); };
    const Transition beginStop = [] (ServerLifecycle& l) { l.beginStop(); };
    const Transition beginStopFromRest = [] (ServerLifecycle& l) { l.beginStopFromRest(); };
    const Transition endStop = [] (ServerLifecycle& l) { l.endStop(); };

    struct Case
    {
        const char* name;
        // A reference to the named lambdas above, which outlive the vector.
        const Transition& transition;
        State from;
        State to;
    };

    // A transition asked for in a state it does not apply to leaves the state as it was.
    // beginStopFromRest differs from beginStop only in also being taken from stopped.
    const std::vector<Case> cases {
        { "beginStart", beginStart, State::stopped, State::starting },
        { "beginStart", beginStart, State::starting, State::starting },
        { "beginStart", beginStart, State::running, State::running },
        { "beginStart", beginStart, State::stopping, State::stopping },
        { "endStart listening", endStartListening, State::starting, State::running },
        { "endStart failed", endStartFailed, State::starting, State::stopped },
        { "endStart listening", endStartListening, State::stopping, State::stopping },
        { "endStart listening", endStartListening, State::stopped, State::stopped },
        { "beginStop", beginStop, State::running, State::stopping },
        { "beginStop", beginStop, State::stopped, State::stopped },
        { "beginStop", beginStop, State::starting, State::starting },
        { "beginStop", beginStop, State::stopping, State::stopping },
        { "beginStopFromRest", beginStopFromRest, State::running, State::stopping },
        { "beginStopFromRest", beginStopFromRest, State::stopped, State::stopping },
        { "beginStopFromRest", beginStopFromRest, State::starting, State::starting },
        { "beginStopFromRest", beginStopFromRest, State::stopping, State::stopping },
        { "endStop", endStop, State::stopping, State::stopped },
        { "endStop", endStop, State::running, State::running },
        { "endStop", endStop, State::starting, State::starting },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " from " + nameOf (c.from));
        // A fresh flag and lifecycle per case. The flag must be true exactly when the state is
        // running, both before and after the transition.
        std::atomic<bool> flag { false };
        ServerLifecycle lifecycle (flag);
        bringTo (lifecycle, c.from);
        ASSERT_EQ (lifecycle.state(), c.from);
        ASSERT_EQ (flag.load(), c.from == State::running);

        c.transition (lifecycle);

        EXPECT_EQ (lifecycle.state(), c.to);
        EXPECT_EQ (flag.load(), c.to == State::running);
    }
}

// beginStopFromRest gives an empty optional when not taken, true when taken from running and false
// when taken from stopped. Trace: beginStart takes stopped to starting, where a second beginStart
// and beginStopFromRest both fail. Once running, beginStopFromRest gives true, and after endStop
// it gives false.
TEST (ServerLifecycle, TheBeginningsSayWhetherTheyWereTaken)
{
    std::atomic<bool> flag { false };
    ServerLifecycle lifecycle (flag);

    EXPECT_FALSE (lifecycle.beginStop());
    EXPECT_TRUE (lifecycle.beginStart());
    EXPECT_FALSE (lifecycle.beginStart());
    EXPECT_FALSE (lifecycle.beginStopFromRest().has_value());
    lifecycle.endStart (true);

    EXPECT_EQ (lifecycle.beginStopFromRest(), std::optional<bool> (true));
    EXPECT_FALSE (lifecycle.beginStopFromRest().has_value());
    lifecycle.endStop();

    EXPECT_EQ (lifecycle.beginStopFromRest(), std::optional<bool> (false));
    lifecycle.endStop();

    lifecycle.beginStart();
    lifecycle.endStart (true);
    EXPECT_TRUE (lifecycle.beginStop());
    EXPECT_FALSE (lifecycle.beginStop());
}

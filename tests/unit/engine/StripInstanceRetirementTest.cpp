// Where the instances that leave a strip are destroyed: on the message
// thread only, whichever thread emptied or replaced the slot, and never
// before that thread has let go of them.

#include "engine/ServerChannelStrip.h"
#include "tests/support/FixtureInstances.h"
#include "tests/support/ThreadRecordingInstance.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace
{

using namespace tovi::test;
using Record = ThreadRecordingInstance::Record;

constexpr int kRetireDispatchSliceMs = 10;
constexpr int kRetireDispatchLimitMs = 10'000;

bool dispatchUntilDestroyed (const Record& record)
{
    for (int waited = 0; waited < kRetireDispatchLimitMs && record.destroyed == OnThread::notYet; waited += kRetireDispatchSliceMs)
        runMessageLoop (kRetireDispatchSliceMs);

    return record.destroyed != OnThread::notYet;
}

class StripRetirement : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (strip.prepareAudio (kFixtureRate, kFixtureBlock).wasOk());
    }

    // Installs an instance in slot 2, on this (the message) thread.
    std::shared_ptr<Record> installInSlot2()
    {
        auto record = std::make_shared<Record>();
        EXPECT_TRUE (strip.loadPlugin (2, ThreadRecordingInstance::create (record), kFixtureRate, kFixtureBlock).wasOk());
        return record;
    }

    ServerChannelStrip strip;
};

// Each way an instance leaves a strip, done on a thread other than the
// message thread, as a client handler would. A load that is refused lets go
// of the instance it was given; the others let go of the one in slot 2.
struct Departure
{
    const char* name;
    bool refusesItsOwnInstance;
    std::function<void (ServerChannelStrip&, const std::shared_ptr<Record>& refused)> leave;
};

const Departure departures[] = {
    { "removed", false, [] (ServerChannelStrip& strip, const auto&) { strip.removePlugin (2); } },
    { "replaced by a load", false,
      [] (ServerChannelStrip& strip, const auto&)
      {
          const auto other = std::make_shared<Record>();
          EXPECT_TRUE (strip.loadPlugin (2, ThreadRecordingInstance::create (other), kFixtureRate, kFixtureBlock).wasOk());
      } },
    { "refused for its slot", true,
      [] (ServerChannelStrip& strip, const auto& refused)
      {
          EXPECT_TRUE (strip.loadPlugin (8, ThreadRecordingInstance::create (refused), kFixtureRate, kFixtureBlock)
                           .failed());
      } },
    { "refused for its prepare", true,
      [] (ServerChannelStrip& strip, const auto& refused)
      {
          EXPECT_TRUE (strip.loadPlugin (3, ThreadRecordingInstance::create (refused, true), kFixtureRate, kFixtureBlock)
                           .failed());
      } },
};

TEST_F (StripRetirement, AnInstanceLeavingOffTheMessageThreadIsDestroyedOnIt)
{
    for (const auto& departure : departures)
    {
        SCOPED_TRACE (departure.name);

        const auto installed = installInSlot2();
        const auto refused = std::make_shared<Record>();
        const auto& watched = departure.refusesItsOwnInstance ? *refused : *installed;

        std::thread ([&] { departure.leave (strip, refused); }).join();

        EXPECT_EQ (watched.destroyed, OnThread::notYet) << "destroyed before the message thread ran";
        ASSERT_TRUE (dispatchUntilDestroyed (watched));
        EXPECT_EQ (watched.destroyed, OnThread::message);

        strip.removePlugin (2);
    }
}

TEST_F (StripRetirement, OnTheMessageThreadAnInstanceGoesAtOnce)
{
    const auto record = installInSlot2();

    strip.removePlugin (2);

    EXPECT_EQ (record->destroyed, OnThread::message);
    EXPECT_EQ (strip.loadedPluginCount.load(), 0);
}

TEST (StripRetirementAtShutdown, InstancesStillWaitingGoWithTheStrip)
{
    const auto record = std::make_shared<Record>();

    {
        ServerChannelStrip strip;
        ASSERT_TRUE (strip.prepareAudio (kFixtureRate, kFixtureBlock).wasOk());
        ASSERT_TRUE (strip.loadPlugin (0, ThreadRecordingInstance::create (record), kFixtureRate, kFixtureBlock).wasOk());

        // The message loop does not run: the step posted for the instance
        // does not come before the strip goes.
        std::thread ([&strip] { strip.removePlugin (0); }).join();
        EXPECT_EQ (record->destroyed, OnThread::notYet);
    }

    EXPECT_EQ (record->destroyed, OnThread::message);

    // The posted step finds nothing left to destroy.
    runMessageLoop (kRetireDispatchSliceMs);
}

} // namespace

// PluginMove, PluginCopy and FxChainCopy hand their work to the message
// thread: a move prepares the instances it loads there, and work that the
// server drops unrun (at shut-down) is answered with a text that says so.

#include "engine/EngineState.h"
#include "engine/ServerChannelStrip.h"
#include "server/PluginMoveCopyHandlers.h"
#include "tests/support/FixtureInstances.h"
#include "tests/support/ThreadRecordingInstance.h"

#include <gtest/gtest.h>

#include <future>

namespace
{

using namespace tovi::test;

constexpr int kMoveDispatchSliceMs = 20;
constexpr int kMoveDispatchLimitMs = 20'000;

class PluginMoveCopy : public testing::Test
{
protected:
    void SetUp() override
    {
        engine->currentSampleRate_.store (kFixtureRate);
        engine->currentBlockSize_.store (kFixtureBlock);

        for (auto& strip : engine->strips_)
            ASSERT_TRUE (strip->prepareAudio (kFixtureRate, kFixtureBlock).wasOk());
    }

    PluginMoveCopyHandlers handlers (PostToMessageThread post)
    {
        return PluginMoveCopyHandlers ({ *engine, formats, std::move (post) });
    }

    ServerChannelStrip& strip (int channel) { return *engine->strips_[static_cast<size_t> (channel - 1)]; }

    // Installs a recording instance, on this (the message) thread.
    std::shared_ptr<ThreadRecordingInstance::Record> install (int channel, int slot)
    {
        auto record = std::make_shared<ThreadRecordingInstance::Record>();
        EXPECT_TRUE (strip (channel).loadPlugin (slot, ThreadRecordingInstance::create (record), kFixtureRate,
                                                 kFixtureBlock).wasOk());
        record->prepared = OnThread::notYet;
        return record;
    }

    std::unique_ptr<EngineState> engine = std::make_unique<EngineState>();
    juce::AudioPluginFormatManager formats;
};

TEST_F (PluginMoveCopy, AMovePreparesTheInstancesItLoadsOnTheMessageThread)
{
    const auto moved = install (1, 0);
    const auto displaced = install (2, 3);
    auto* movedInstance = strip (1).plugins[0].get();
    auto* displacedInstance = strip (2).plugins[3].get();

    const auto mover = handlers ([] (std::function<void()> work) { juce::MessageManager::callAsync (std::move (work)); });

    // As a client handler thread would, while this (the message) thread
    // serves the posted work.
    auto reply = std::async (std::launch::async, [&] { return mover.move ({ 1, 0, 2, 3 }); });

    for (int waited = 0; waited < kMoveDispatchLimitMs && reply.wait_for (std::chrono::milliseconds (0)) != std::future_status::ready;
         waited += kMoveDispatchSliceMs)
        runMessageLoop (kMoveDispatchSliceMs);

    ASSERT_EQ (reply.wait_for (std::chrono::milliseconds (0)), std::future_status::ready);
    EXPECT_EQ (reply.get().success, 1);
    EXPECT_EQ (strip (2).plugins[3].get(), movedInstance);
    EXPECT_EQ (strip (1).plugins[0].get(), displacedInstance);
    EXPECT_EQ (moved->prepared, OnThread::message);
    EXPECT_EQ (displaced->prepared, OnThread::message);
}

TEST_F (PluginMoveCopy, WorkDroppedUnrunIsAnsweredAsNotCarriedOut)
{
    install (1, 0);
    auto* source = strip (1).plugins[0].get();

    // What the server does with work posted once it is gone, or once the
    // message loop has ended: it destroys the work without running it.
    const auto dropping = handlers ([] (std::function<void()>) {});

    const auto notCarriedOut = [] (uint32_t channel, uint32_t slot)
    {
        ToviNet::PluginLoadAckPayload reply;
        reply.channel = channel;
        reply.slot = slot;
        reply.errorMessage = "Not carried out: the server is stopping";
        return reply;
    };

    EXPECT_EQ (dropping.move ({ 1, 0, 2, 3 }), notCarriedOut (2, 3));
    EXPECT_EQ (dropping.copy ({ 1, 0, 2, 3 }), notCarriedOut (2, 3));
    EXPECT_EQ (dropping.copyChain ({ 1, 2 }), notCarriedOut (2, 0));

    EXPECT_EQ (strip (1).plugins[0].get(), source);
    EXPECT_EQ (strip (2).loadedPluginCount.load(), 0);
}

} // namespace

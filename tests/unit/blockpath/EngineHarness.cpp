/*
 * Test harness that builds and tears down the engine. The engine state is wired to the harness's
 * audio server and meters. prepare() then sets the format, buffers, renderer and strips, and must
 * come first: loadFixture, openChannels and startClock all use the format it stored. stop() shuts
 * down in a fixed order: clock thread, renderer workers, server.
 */
#include "EngineHarness.h"

#include "engine/ParallelStripRenderer.h"
#include "engine/ServerChannelStrip.h"
#include "tests/support/FixtureInstances.h"

#include <gtest/gtest.h>

namespace tovi::test
{

EngineHarness::EngineHarness()
    : state_ (std::make_unique<EngineState>())
{
    state_->audioServer_ = &audioServer_;
    state_->meterBroadcaster_ = &meters_;
}

EngineHarness::~EngineHarness()
{
    stop();
    state_.reset();
}

void EngineHarness::prepare (double sampleRate, int blockSize, int numWorkers)
{
    sampleRate_ = sampleRate;
    blockSize_ = blockSize;

    ASSERT_TRUE (state_->prepareBuffers (sampleRate, blockSize).wasOk());

    if (state_->renderer_ == nullptr)
        state_->renderer_ = std::make_unique<ParallelStripRenderer>();

    // Stopping first lets a second prepare() restart the workers at the new format; with
    // numWorkers 0 the renderer stays stopped.
    state_->renderer_->stop();

    if (numWorkers > 0)
    {
        ASSERT_TRUE (state_->renderer_->start (numWorkers, sampleRate, blockSize));
    }

    for (auto& strip : state_->strips_)
        ASSERT_TRUE (strip->prepareAudio (sampleRate, blockSize).wasOk());
}

void EngineHarness::loadFixture (int stripIndex, int slot, const juce::String& fixtureName)
{
    auto instance = createFixture (fixtureName, sampleRate_, blockSize_);
    ASSERT_NE (instance, nullptr) << fixtureName;
    const auto result = state_->strips_[static_cast<size_t> (stripIndex)]->loadPlugin (slot, std::move (instance), sampleRate_, blockSize_);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
}

void EngineHarness::renderBlock()
{
    SatelliteAudioThread::renderCycle (*state_, blockSize_);
}

void EngineHarness::openChannels (int firstChannel, int lastChannel)
{
    // The sample rate is truncated to int for the server.
    audioServer_.prepare (static_cast<int> (sampleRate_), blockSize_);

    for (int channel = firstChannel; channel <= lastChannel; ++channel)
        ASSERT_TRUE (audioServer_.openChannel (channel)) << channel;
}

void EngineHarness::startClock()
{
    clock_ = std::make_unique<SatelliteAudioThread> (*state_, sampleRate_, blockSize_);
    ASSERT_TRUE (clock_->start());
}

void EngineHarness::stop()
{
    // The clock goes first, with a 2000 ms wait, so no render cycle runs while the renderer and
    // server it uses are stopped.
    if (clock_ != nullptr)
        clock_->stop (2000);

    clock_.reset();

    if (state_->renderer_ != nullptr)
        state_->renderer_->stop();

    audioServer_.stop();
}

uint32_t EngineHarness::blocksSeen() const noexcept
{
    // Intervals count the gaps between blocks, so the first block adds one once a start time
    // exists. For example, 5 intervals give 6 blocks, and none rendered gives 0.
    return state_->cbIntervalStats_.count.load() + (state_->cbIntervalStats_.lastStartNs.load() != 0 ? 1u : 0u);
}

} // namespace tovi::test

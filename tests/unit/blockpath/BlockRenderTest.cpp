/*
 * Drives the engine through EngineHarness to check block rendering: routing, fixture processing
 * and mixing into the virtual outputs; bit-identical results whether strips are rendered serially
 * or by workers; metering; the monitoring send FIFOs; and silence while a channel move is in
 * progress. Each test prepares a harness with a format and a worker count, loads fixtures into
 * strips, sets routing on the engine state, fills the virtual inputs and calls renderBlock.
 */
#include "EngineHarness.h"

#include "engine/ParallelStripRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using tovi::test::EngineHarness;

namespace
{

struct Format
{
    double sampleRate;
    int blockSize;
};

// Covers everyday formats and extremes, from a single frame up to 2048 frames.
const Format kFormats[] = { { 44100.0, 512 }, { 48000.0, 128 }, { 96000.0, 64 }, { 48000.0, 1 }, { 32000.0, 2048 } };

bool isSilent (const float* samples, int n)
{
    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, n);
    // Both extremes must be exactly zero, so any nonzero sample makes the channel not silent.
    return range.getStart() == 0.0f && range.getEnd() == 0.0f;
}

float inputSample (int channel, int block, int frame)
{
    // A fixed value in [-0.2, 0.2] that varies with channel, block and frame. For example, channel
    // 1, block 3, frame 0 gives (7 + 9) % 41 = 16, and 0.16 - 0.2 = -0.04.
    return 0.01f * static_cast<float> ((channel * 7 + block * 3 + frame) % 41) - 0.2f;
}

// Gain fixtures (0.5) in strips 0, 5 and 9; strip 5 reads inputs 10 and 11
// and sends both sides into output 0, on top of strip 0's left; strip 9 is
// routed nowhere; strip 2 holds no plug-in and stays silent on its outputs.
void buildScene (EngineHarness& harness, const Format& format, int numWorkers)
{
    harness.prepare (format.sampleRate, format.blockSize, numWorkers);

    for (int strip : { 0, 5, 9 })
        harness.loadFixture (strip, 0, "ToviFixtureGain");

    auto& state = harness.state();
    // Strip 0 keeps its existing routing, which the checks in renderScene show as inputs 0 and 1
    // into outputs 0 and 1.
    state.routing_[5].set (10, 11, 0, -1);
    state.routing_[9].set (18, 19, 2000, -1);
}

void fillInputs (EngineState& state, int block, int blockSize)
{
    // Every virtual channel is filled, not only the routed ones, so a strip that reads or writes
    // the wrong channel leaks signal into outputs that must stay silent.
    for (int c = 0; c < kSvrVirtualChannels; ++c)
        for (int f = 0; f < blockSize; ++f)
            state.virtualInputs_[static_cast<size_t> (c)][f] = inputSample (c, block, f);
}

// Renders a few blocks and returns outputs 0 to 19 of the last one.
std::vector<std::vector<float>> renderScene (const Format& format, int numWorkers)
{
    EngineHarness harness;
    buildScene (harness, format, numWorkers);
    auto& state = harness.state();
    const int n = format.blockSize;

    // The checks use block 3's inputs with no offset, so the output must come from the current
    // block alone.
    for (int block = 0; block < 4; ++block)
    {
        fillInputs (state, block, n);
        harness.renderBlock();
    }

    for (int f = 0; f < n; ++f)
    {
        // Output 0 sums three halved sources, and that float sum may round, hence the tolerance.
        // Output 1 has a single source and is compared exactly.
        EXPECT_NEAR (state.virtualOutputs_[0][f], 0.5f * inputSample (0, 3, f) + 0.5f * inputSample (10, 3, f) + 0.5f * inputSample (11, 3, f), 1.0e-6f);
        EXPECT_EQ (state.virtualOutputs_[1][f], 0.5f * inputSample (1, 3, f));
    }

    std::vector<std::vector<float>> outputs;

    for (int c = 0; c < 20; ++c)
        outputs.emplace_back (state.virtualOutputs_[static_cast<size_t> (c)], state.virtualOutputs_[static_cast<size_t> (c)] + n);

    // Everything from output 2 up must be silent, including strip 9, which processed audio but is
    // routed nowhere.
    for (int c = 2; c < kSvrVirtualChannels; ++c)
        EXPECT_TRUE (isSilent (state.virtualOutputs_[static_cast<size_t> (c)], n)) << c;

    return outputs;
}

// Equaliser-compressor fixtures in strips 0 to 23 at 2048 frames, work
// that the renderer shares with its helpers; strips 0 to 11 all mix into
// outputs 0 and 1, where the order of the additions shows. Returns outputs
// 0 to 47 of every block, one after another.
std::vector<std::vector<float>> renderSharedOutputScene (int numWorkers)
{
    // Twenty-four strips at 2048 frames are meant to be enough work for the helpers to take part,
    // as the check at the end of this function confirms.
    constexpr int kStrips = 24;
    constexpr int kBlockSize = 2048;

    EngineHarness harness;
    harness.prepare (48000.0, kBlockSize, numWorkers);
    auto& state = harness.state();

    for (int strip = 0; strip < kStrips; ++strip)
    {
        harness.loadFixture (strip, 0, "ToviFixtureEqCompressor");

        // Strip s reads inputs 2s and 2s + 1; for example, strip 3 reads 6 and 7. Only the first
        // half is routed into outputs 0 and 1.
        if (strip < kStrips / 2)
            state.routing_[static_cast<size_t> (strip)].set (2 * strip, 2 * strip + 1, 0, 1);
    }

    std::vector<std::vector<float>> blocks;

    for (int block = 0; block < 12; ++block)
    {
        fillInputs (state, block, kBlockSize);
        harness.renderBlock();
        auto& outputs = blocks.emplace_back();

        // The 48 outputs of each block are concatenated, so one memcmp per block compares them
        // all.
        for (int c = 0; c < 2 * kStrips; ++c)
            outputs.insert (outputs.end(), state.virtualOutputs_[static_cast<size_t> (c)], state.virtualOutputs_[static_cast<size_t> (c)] + kBlockSize);
    }

    // The work paid for helpers, so they rendered some of the strips.
    if (numWorkers > 0)
    {
        // An estimate of at least twice the per-thread minimum is taken to show that helpers were
        // given strips; otherwise the comparison would set a serial run against another serial
        // run.
        EXPECT_GE (state.renderer_->getEstimatedWorkNs(), 2 * ParallelStripRenderer::kMinWorkPerThreadNs);
    }

    return blocks;
}

} // namespace

TEST (BlockRender, RoutesProcessesAndMixesOnEveryFormatSeriallyAndInParallel)
{
    // The worker count the renderer would choose on this machine, tested alongside a single
    // worker.
    const int workers = ParallelStripRenderer::workerCountFor (juce::SystemStats::getNumCpus());

    for (const auto& format : kFormats)
    {
        SCOPED_TRACE (juce::String (format.sampleRate) + " Hz / " + juce::String (format.blockSize));
        const auto serial = renderScene (format, 0);

        for (const int numWorkers : { 1, workers })
        {
            const auto parallel = renderScene (format, numWorkers);

            // Exact equality: the serial run is the reference, and parallel rendering must not
            // change any value.
            for (size_t c = 0; c < serial.size(); ++c)
                for (size_t f = 0; f < serial[c].size(); ++f)
                    ASSERT_EQ (serial[c][f], parallel[c][f]) << numWorkers << " workers, channel " << c << " frame " << f;
        }
    }
}

TEST (BlockRender, TheMixIsTheSameToTheBitWhicheverThreadsRenderTheStrips)
{
    const int workers = ParallelStripRenderer::workerCountFor (juce::SystemStats::getNumCpus());
    const auto serial = renderSharedOutputScene (0);

    for (const int numWorkers : { 1, workers })
    {
        SCOPED_TRACE (juce::String (numWorkers) + " workers");
        const auto parallel = renderSharedOutputScene (numWorkers);
        ASSERT_EQ (serial.size(), parallel.size());

        // memcmp rather than a float comparison, so any bit difference counts, such as one caused
        // by adding into outputs 0 and 1 in another order.
        for (size_t b = 0; b < serial.size(); ++b)
            ASSERT_EQ (std::memcmp (serial[b].data(), parallel[b].data(), serial[b].size() * sizeof (float)), 0) << "block " << b;
    }
}

TEST (BlockRender, MetersOnlyWhileTheServerRunsAndOnlyForServedStrips)
{
    EngineHarness harness;
    buildScene (harness, { 48000.0, 128 }, 2);
    auto& state = harness.state();
    fillInputs (state, 0, 128);

    // The first block renders while serverRunning_ is still false, so no meter may change.
    harness.renderBlock();
    EXPECT_EQ (harness.meters().inputMeters[0].dirty.load(), 0);
    EXPECT_EQ (harness.meters().outputMeters[0].sampleCount.load(), 0u);

    state.serverRunning_ = true;
    harness.renderBlock();

    // Only strips 0, 5 and 9 hold plug-ins, so only they are metered. Each of their output meters
    // counts the 128 frames of the single metered block.
    for (int strip = 0; strip < kMaxChannels; ++strip)
    {
        const bool served = strip == 0 || strip == 5 || strip == 9;
        EXPECT_EQ (harness.meters().inputMeters[static_cast<size_t> (strip)].dirty.load(), served ? 1 : 0) << strip;
        EXPECT_EQ (harness.meters().outputMeters[static_cast<size_t> (strip)].sampleCount.load(), served ? 128u : 0u) << strip;
    }
}

TEST (BlockRender, MonitoringFifoTakesTheStripOutputWhileSwitchedOn)
{
    EngineHarness harness;
    buildScene (harness, { 48000.0, 128 }, 3);
    auto& state = harness.state();
    fillInputs (state, 0, 128);

    // FIFOs 0 and 2 are active, but nothing is appended until tcpAudioStreamOn_ is also set, as
    // the zero after the first block shows.
    state.tcpSendFifos_[0].active = true;
    state.tcpSendFifos_[2].active = true;
    harness.renderBlock();
    EXPECT_EQ (state.tcpSendFifos_[0].readyFrames(), 0);

    state.tcpAudioStreamOn_ = true;

    // Eight blocks of 128 frames make 1024 frames. The inputs stay those of block 0, so the head
    // of the FIFO holds block 0's first frame.
    for (int block = 0; block < 8; ++block)
        harness.renderBlock();

    // Strip 2 holds no plug-in: nothing is appended for it.
    EXPECT_EQ (state.tcpSendFifos_[0].readyFrames(), 1024);
    EXPECT_EQ (state.tcpSendFifos_[2].readyFrames(), 0);

    // 2048 floats hold 1024 interleaved stereo frames, left at even indices and right at odd ones.
    std::vector<float> interleaved (2048);
    ASSERT_TRUE (state.tcpSendFifos_[0].takeInterleaved (interleaved.data(), 1024));
    EXPECT_EQ (interleaved[0], 0.5f * inputSample (0, 0, 0));
    EXPECT_EQ (interleaved[1], 0.5f * inputSample (1, 0, 0));
}

TEST (BlockRender, AChannelMoveInProgressRendersNothing)
{
    EngineHarness harness;
    buildScene (harness, { 48000.0, 64 }, 1);
    auto& state = harness.state();
    fillInputs (state, 0, 64);
    state.serverRunning_ = true;
    // Both flags are set to show that the move wins over a running server: there is no output, no
    // metering and no recorded callback time.
    state.reorderInProgress_ = true;

    harness.renderBlock();

    EXPECT_TRUE (isSilent (state.virtualOutputs_[0], 64));
    EXPECT_EQ (harness.meters().inputMeters[0].dirty.load(), 0);
    EXPECT_EQ (state.lastCallbackMicros_.load(), 0.0f);
}

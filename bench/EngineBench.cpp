// Engine benchmark: renders blocks through the real block path (routing,
// the parallel strip renderer, the strips with their plug-ins, the mix and
// the fade) with real fixture plug-ins, paced at the block period on a
// real-time thread like the engine clock, and reports the render time per
// block. The same work is rendered on one thread, and the same chains by
// juce::AudioProcessorGraph, in the same run.
//
// Usage: tovi_engine_bench [--blocks N]

#include "engine/EngineBlockProcessor.h"
#include "engine/EngineState.h"
#include "engine/ParallelStripRenderer.h"
#include "engine/ServerChannelStrip.h"
#include "net/ToviMeterBroadcaster.h"
#include "platform/MonotonicClock.h"
#include "platform/PluginModuleLock.h"
#include "platform/RealtimeScheduling.h"
#include "platform/ThreadLauncher.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace
{

constexpr int kWarmUpBlocks = 20;

struct Format
{
    double sampleRate;
    int blockSize;
};

struct Stats
{
    double p50Us = 0, p99Us = 0, maxUs = 0;
};

Stats summarise (std::vector<int64_t> nanos)
{
    std::sort (nanos.begin(), nanos.end());
    const auto at = [&] (double q) {
        const auto i = std::min (nanos.size() - 1, static_cast<size_t> (static_cast<double> (nanos.size()) * q));
        return static_cast<double> (nanos[i]) / 1000.0;
    };
    return { at (0.5), at (0.99), static_cast<double> (nanos.back()) / 1000.0 };
}

// One renderer of the benchmark: the block itself, and what the engine
// clock does shortly before a block is due (waking the render workers).
struct Renderer
{
    std::function<void()> render;
    std::function<void()> beforeBlock = [] {};
};

// Renders one block per period, to absolute deadlines, on a thread with the
// engine clock's scheduling, and times each render. The renderers take turns
// block by block, so that all of them meet the same machine load: on a
// shared machine, runs one after another would compare different moments.
class PacedRenderThread final : public juce::Thread
{
public:
    PacedRenderThread (std::vector<Renderer> renderersToUse, Format format, int blocksEach)
        : juce::Thread ("ToviSatelliteAudio"),
          renderers (std::move (renderersToUse)),
          periodNs (static_cast<int64_t> (format.blockSize / format.sampleRate * 1.0e9)),
          blocks (blocksEach),
          nanos (renderers.size())
    {
        for (auto& n : nanos)
            n.reserve (static_cast<size_t> (blocks));
    }

    // One list of render times per renderer.
    std::vector<std::vector<int64_t>> runAndWait()
    {
        tovi::platform::startThread (*this, tovi::platform::ThreadClass::highest);
        waitForThreadToExit (-1);
        return nanos;
    }

    void run() override
    {
        tovi::platform::setTimeConstraintPolicy (periodNs, static_cast<int64_t> (static_cast<double> (periodNs) * 0.85));
        int64_t deadline = tovi::platform::monotonicNanos();
        const int total = (kWarmUpBlocks + blocks) * static_cast<int> (renderers.size());

        for (int b = 0; b < total; ++b)
        {
            const auto which = static_cast<size_t> (b) % renderers.size();
            const int64_t start = tovi::platform::monotonicNanos();
            renderers[which].render();
            const int64_t end = tovi::platform::monotonicNanos();

            if (b >= kWarmUpBlocks * static_cast<int> (renderers.size()))
                nanos[which].push_back (end - start);

            deadline += periodNs;

            if (end < deadline)
            {
                // The engine clock's own lead for waking the workers.
                if (deadline - end > kPreWakeLeadNs)
                {
                    tovi::platform::sleepUntil (deadline - kPreWakeLeadNs);
                    renderers[(which + 1) % renderers.size()].beforeBlock();
                }

                tovi::platform::sleepUntil (deadline);
            }
            else
            {
                deadline = end;
            }
        }
    }

private:
    static constexpr int64_t kPreWakeLeadNs = 150000;

    std::vector<Renderer> renderers;
    const int64_t periodNs;
    const int blocks;
    std::vector<std::vector<int64_t>> nanos;
};

class FixtureFactory
{
public:
    FixtureFactory()
    {
        const std::lock_guard<std::recursive_mutex> lock (tovi::platform::pluginModuleLock());
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, juce::File (TOVI_FIXTURE_VST3_DIR).getChildFile ("ToviFixtureGain.vst3").getFullPathName());

        if (! types.isEmpty())
            description = *types[0];
    }

    bool isValid() const { return description.name.isNotEmpty(); }

    std::unique_ptr<juce::AudioPluginInstance> create (Format f)
    {
        const std::lock_guard<std::recursive_mutex> lock (tovi::platform::pluginModuleLock());
        juce::String error;
        return format.createInstanceFromDescription (description, f.sampleRate, f.blockSize, error);
    }

private:
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
};

void fillInputs (float* const* channels, int numChannels, int numSamples)
{
    juce::Random random (1234);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            channels[c][i] = random.nextFloat() * 0.5f - 0.25f;
}

// The engine with `strips` served strips of `plugins` gain fixtures each.
// Its renderer is lent to the block or withheld from it: without one, the
// clock thread renders every strip itself.
struct EngineScene
{
    EngineScene (FixtureFactory& factory, Format formatToUse, int strips, int plugins, int numWorkers)
        : format (formatToUse),
          state (std::make_unique<EngineState>())
    {
        state->meterBroadcaster_ = &meters;
        state->serverRunning_ = true;
        state->prepareBuffers (format.sampleRate, format.blockSize);

        for (auto& strip : state->strips_)
            strip->prepareAudio (format.sampleRate, format.blockSize);

        for (int s = 0; s < strips; ++s)
            for (int p = 0; p < plugins; ++p)
                state->strips_[static_cast<size_t> (s)]->loadPlugin (p, factory.create (format), format.sampleRate, format.blockSize);

        fillInputs (state->virtualInputs_.data(), kSvrVirtualChannels, format.blockSize);

        renderer = std::make_unique<ParallelStripRenderer>();
        renderer->start (numWorkers, format.sampleRate, format.blockSize);
        state->prepareThreadBuses (renderer->getNumWorkers() + 1, format.blockSize);
    }

    ~EngineScene()
    {
        renderer->stop();
    }

    void wakeWorkers()
    {
        renderer->preWake (EngineBlockProcessor::helpersWanted (*state));
    }

    void renderParallel()
    {
        state->renderer_.swap (renderer);
        EngineBlockProcessor::processBlock (*state, format.blockSize);
        state->renderer_.swap (renderer);
    }

    void renderOnOneThread()
    {
        EngineBlockProcessor::processBlock (*state, format.blockSize);
    }

    const Format format;
    ToviNet::ToviMeterBroadcaster meters;
    std::unique_ptr<EngineState> state;
    std::unique_ptr<ParallelStripRenderer> renderer;
};

// The same chains in juce::AudioProcessorGraph: input pair 2s, 2s + 1 of the
// 128-channel graph input through the strip's plug-ins to the same output pair.
struct GraphScene
{
    using Graph = juce::AudioProcessorGraph;

    GraphScene (FixtureFactory& factory, Format format, int strips, int plugins)
    {
        graph.setPlayConfigDetails (kSvrVirtualChannels, kSvrVirtualChannels, format.sampleRate, format.blockSize);
        const auto input = graph.addNode (std::make_unique<Graph::AudioGraphIOProcessor> (Graph::AudioGraphIOProcessor::audioInputNode),
                                          {}, Graph::UpdateKind::async);
        const auto output = graph.addNode (std::make_unique<Graph::AudioGraphIOProcessor> (Graph::AudioGraphIOProcessor::audioOutputNode),
                                           {}, Graph::UpdateKind::async);

        for (int s = 0; s < strips; ++s)
        {
            auto previous = input->nodeID;
            int previousChannel = 2 * s;

            for (int p = 0; p < plugins; ++p)
            {
                const auto node = graph.addNode (factory.create (format), {}, Graph::UpdateKind::async);

                for (int side = 0; side < 2; ++side)
                    graph.addConnection ({ { previous, previousChannel + side }, { node->nodeID, side } }, Graph::UpdateKind::async);

                previous = node->nodeID;
                previousChannel = 0;
            }

            for (int side = 0; side < 2; ++side)
                graph.addConnection ({ { previous, previousChannel + side }, { output->nodeID, 2 * s + side } }, Graph::UpdateKind::async);
        }

        graph.prepareToPlay (format.sampleRate, format.blockSize);
        buffer.setSize (kSvrVirtualChannels, format.blockSize);
        inputs.setSize (kSvrVirtualChannels, format.blockSize);
        fillInputs (inputs.getArrayOfWritePointers(), kSvrVirtualChannels, format.blockSize);
    }

    void render()
    {
        for (int c = 0; c < kSvrVirtualChannels; ++c)
            buffer.copyFrom (c, 0, inputs, c, 0, buffer.getNumSamples());

        graph.processBlock (buffer, midi);
    }

    Graph graph;
    juce::AudioBuffer<float> buffer, inputs;
    juce::MidiBuffer midi;
};

void printRow (const char* label, const Stats& s, double periodUs)
{
    std::printf ("    %-12s p50 %8.1f us %5.1f %%   p99 %8.1f us %5.1f %%   max %8.1f us %6.1f %%\n",
                 label, s.p50Us, 100.0 * s.p50Us / periodUs, s.p99Us, 100.0 * s.p99Us / periodUs,
                 s.maxUs, 100.0 * s.maxUs / periodUs);
}

} // namespace

int main (int argc, char** argv)
{
    // Nothing here needs a display, and with DISPLAY empty JUCE would try
    // display :0: a display server that went away mid-run would end the run.
    setenv ("DISPLAY", ":invalid", 1);
    const juce::ScopedJuceInitialiser_GUI juce;

    int blocks = 400;
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--blocks")
            blocks = juce::jmax (10, juce::String (argv[i + 1]).getIntValue());

    FixtureFactory factory;
    if (! factory.isValid())
    {
        std::fprintf (stderr, "fixture ToviFixtureGain not found under %s: build the tests first\n", TOVI_FIXTURE_VST3_DIR);
        return 1;
    }

    const int processors = juce::SystemStats::getNumCpus();
    const int workers = ParallelStripRenderer::workerCountFor (processors);
    std::printf ("ToviServer engine benchmark: %d logical processors, %d workers + the clock thread, %d timed blocks per run\n",
                 processors, workers, blocks);
    std::printf ("render time per block (routing, strips, mix, fade); %% = share of the block period;\n"
                 "the three renderers take turns block by block\n\n");

    for (const Format format : { Format { 44100.0, 512 }, Format { 48000.0, 128 } })
    {
        const double periodUs = format.blockSize / format.sampleRate * 1.0e6;

        for (const int strips : { 1, 8, 64 })
            for (const int plugins : { 1, 8 })
            {
                std::printf ("%.0f/%d  %d strips x %d gain plug-ins  (period %.1f us)\n",
                             format.sampleRate, format.blockSize, strips, plugins, periodUs);

                EngineScene engine (factory, format, strips, plugins, workers);
                GraphScene reference (factory, format, strips, plugins);

                PacedRenderThread thread ({ { [&] { engine.renderParallel(); }, [&] { engine.wakeWorkers(); } },
                                            { [&] { engine.renderOnOneThread(); } },
                                            { [&] { reference.render(); } } },
                                          format, blocks);
                const auto nanos = thread.runAndWait();
                const auto parallel = summarise (nanos[0]);
                const auto serial = summarise (nanos[1]);
                const auto graph = summarise (nanos[2]);

                printRow ("parallel", parallel, periodUs);
                printRow ("one thread", serial, periodUs);
                printRow ("graph", graph, periodUs);
                std::printf ("    speed-up over one thread: %.2fx (p50)   graph / parallel: %.2fx (p50), %.2fx (p99)\n\n",
                             serial.p50Us / parallel.p50Us, graph.p50Us / parallel.p50Us, graph.p99Us / parallel.p99Us);
            }
    }

    return 0;
}

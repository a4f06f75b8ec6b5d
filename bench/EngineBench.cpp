// Engine benchmark: renders blocks through the real block path (routing,
// the parallel strip renderer, the strips with their plug-ins, the mix and
// the fade) with real VST3 plug-ins, paced at the block period on a
// real-time thread like the engine clock, and reports the render time per
// block. Each row is measured twice:
//   - the parallel renderer and the same work on one thread, each rendering
//     every block as the engine does (the parallel one woken as the engine
//     clock wakes it: the tail that the engine really meets), in
//     alternating stretches;
//   - the parallel renderer, the same work on one thread and the same chains
//     in juce::AudioProcessorGraph, taking turns block by block.
// Either way the renderers compared meet the same machine load.
//
// Only the table goes to standard output; the engine's log lines are
// dropped (or written to --log FILE), and whatever a plug-in prints goes to
// standard error.
//
// Usage: tovi_engine_bench [--blocks N] [--alone-blocks N] [--rows TEXT]
//                          [--log FILE] [bundle.vst3 ...]
//   --blocks N        blocks of each renderer taking turns (default 2000)
//   --alone-blocks N  blocks of each renderer in stretches (default 3000)
//                     Both counts hold at 48000/128; the rows of a slower
//                     format run for the same time, but for at least 2000
//                     blocks: a p99 needs enough blocks beyond it.
//   --rows TEXT       only the rows whose label contains TEXT, such as
//                     "48000/128 64x8 gain"
//   bundle.vst3 ...   render these plug-ins instead of the fixtures: slot p
//                     of strip s holds bundle (8s + p) mod (number of bundles)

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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kWarmUpBlocks = 20;
constexpr int kStretchBlocks = 20;
constexpr int kStretchWarmUpBlocks = 2;
constexpr double kReferencePeriodUs = 128.0 / 48000.0 * 1.0e6;

struct Format
{
    double sampleRate;
    int blockSize;

    double periodUs() const { return blockSize / sampleRate * 1.0e6; }
    juce::String label() const { return juce::String (sampleRate, 0) + "/" + juce::String (blockSize); }

    // A count given at 48000/128, for the same time at this format, but
    // never below the floor, so that a slow format still has a tail to read.
    int blocksFor (int referenceBlocks, int floor) const
    {
        return juce::jmin (referenceBlocks, juce::jmax (floor, juce::roundToInt (referenceBlocks * kReferencePeriodUs / periodUs())));
    }
};

struct Stats
{
    double p50Us = 0, p99Us = 0, p999Us = 0, maxUs = 0;
    int over = 0;
    int blocks = 0;
};

Stats summarise (std::vector<int64_t> nanos, double periodUs)
{
    std::sort (nanos.begin(), nanos.end());
    const auto at = [&] (double q) {
        const auto i = std::min (nanos.size() - 1, static_cast<size_t> (static_cast<double> (nanos.size()) * q));
        return static_cast<double> (nanos[i]) / 1000.0;
    };
    const auto over = std::count_if (nanos.begin(), nanos.end(), [periodUs] (int64_t n) { return static_cast<double> (n) / 1000.0 > periodUs; });
    return { at (0.5), at (0.99), at (0.999), static_cast<double> (nanos.back()) / 1000.0, static_cast<int> (over), static_cast<int> (nanos.size()) };
}

// One renderer of the benchmark: the block itself, and what the engine
// clock does shortly before a block is due (waking the render workers).
struct Renderer
{
    std::function<void()> render;
    std::function<void()> beforeBlock = [] {};
};

// One block of a run: which renderer renders it, and whether its time
// counts (not while caches and worker estimates settle).
struct Step
{
    size_t renderer;
    bool counted;
};

// The renderers take turns block by block, in a new random order each
// round: in a fixed order, each would meet the machine's periodic work (the
// 4 ms timer tick against a round of 3 x 2.67 ms, say) at its own fixed
// phase, and one of them would take every tick.
std::vector<Step> takingTurns (size_t numRenderers, int blocksEach)
{
    std::vector<Step> steps;
    std::vector<size_t> order (numRenderers);
    std::iota (order.begin(), order.end(), size_t { 0 });
    std::mt19937 shuffler (1234);

    for (int round = 0; round < kWarmUpBlocks + blocksEach; ++round)
    {
        std::shuffle (order.begin(), order.end(), shuffler);

        for (const auto r : order)
            steps.push_back ({ r, round >= kWarmUpBlocks });
    }

    return steps;
}

// Each renderer renders every block, as the engine does, in stretches that
// alternate between the renderers, so that changes of the machine's load
// meet all of them alike: short ones, since a busy spell of the machine
// that lasts a few hundred milliseconds would otherwise fall on one
// renderer's stretch. The first blocks of a stretch do not count: the caches
// still hold the other renderer's work.
std::vector<Step> inStretches (size_t numRenderers, int blocksEach)
{
    std::vector<Step> steps;

    for (int done = 0; done < blocksEach; done += kStretchBlocks)
        for (size_t r = 0; r < numRenderers; ++r)
            for (int b = 0; b < kStretchWarmUpBlocks + juce::jmin (kStretchBlocks, blocksEach - done); ++b)
                steps.push_back ({ r, b >= kStretchWarmUpBlocks });

    return steps;
}

// Renders one block per period, to absolute deadlines, on a thread with the
// engine clock's scheduling, and times each render.
class PacedRenderThread final : public juce::Thread
{
public:
    PacedRenderThread (std::vector<Renderer> renderersToUse, std::vector<Step> stepsToRun, Format format)
        : juce::Thread ("ToviSatelliteAudio"),
          renderers (std::move (renderersToUse)),
          steps (std::move (stepsToRun)),
          periodNs (static_cast<int64_t> (format.blockSize / format.sampleRate * 1.0e9)),
          nanos (renderers.size())
    {
        for (auto& n : nanos)
            n.reserve (steps.size());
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

        for (size_t i = 0; i < steps.size(); ++i)
        {
            const auto& step = steps[i];
            const int64_t start = tovi::platform::monotonicNanos();
            renderers[step.renderer].render();
            const int64_t end = tovi::platform::monotonicNanos();

            if (step.counted)
                nanos[step.renderer].push_back (end - start);

            deadline += periodNs;

            if (end < deadline)
            {
                // The engine clock's own lead for waking the workers.
                if (deadline - end > kPreWakeLeadNs && i + 1 < steps.size())
                {
                    tovi::platform::sleepUntil (deadline - kPreWakeLeadNs);
                    renderers[steps[i + 1].renderer].beforeBlock();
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
    const std::vector<Step> steps;
    const int64_t periodNs;
    std::vector<std::vector<int64_t>> nanos;
};

// The plug-ins of one kind of chain: slot p of strip s holds plug-in
// (8s + p) mod (number of plug-ins).
class ChainFactory
{
public:
    ChainFactory (juce::String nameToUse, const juce::StringArray& bundles)
        : name (std::move (nameToUse))
    {
        const std::lock_guard<std::recursive_mutex> lock (tovi::platform::pluginModuleLock());

        for (const auto& bundle : bundles)
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format.findAllTypesForFile (types, bundle);

            if (types.isEmpty())
                missing.add (bundle);
            else
                descriptions.push_back (*types[0]);
        }
    }

    bool isValid() const { return missing.isEmpty() && ! descriptions.empty(); }
    const juce::StringArray& getMissing() const { return missing; }
    const juce::String& getName() const { return name; }

    std::unique_ptr<juce::AudioPluginInstance> create (Format f, int strip, int slot)
    {
        const std::lock_guard<std::recursive_mutex> lock (tovi::platform::pluginModuleLock());
        const auto& description = descriptions[static_cast<size_t> (strip * ServerChannelStrip::kNumSlots + slot) % descriptions.size()];
        juce::String error;
        return format.createInstanceFromDescription (description, f.sampleRate, f.blockSize, error);
    }

private:
    juce::String name;
    juce::VST3PluginFormat format;
    std::vector<juce::PluginDescription> descriptions;
    juce::StringArray missing;
};

void fillInputs (float* const* channels, int numChannels, int numSamples)
{
    juce::Random random (1234);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            channels[c][i] = random.nextFloat() * 0.5f - 0.25f;
}

// The engine with `strips` served strips of `plugins` plug-ins each. Its
// renderer is lent to the block or withheld from it: without one, the
// clock thread renders every strip itself.
struct EngineScene
{
    EngineScene (ChainFactory& factory, Format formatToUse, int strips, int plugins, int numWorkers)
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
                state->strips_[static_cast<size_t> (s)]->loadPlugin (p, factory.create (format, s, p), format.sampleRate, format.blockSize);

        fillInputs (state->virtualInputs_.data(), kSvrVirtualChannels, format.blockSize);

        renderer = std::make_unique<ParallelStripRenderer>();
        renderer->start (numWorkers, format.sampleRate, format.blockSize);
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

    GraphScene (ChainFactory& factory, Format format, int strips, int plugins)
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
                const auto node = graph.addNode (factory.create (format, s, p), {}, Graph::UpdateKind::async);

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

// Drops the engine's log lines (the workers' scheduling report), which
// would otherwise go to standard error between the rows.
class SilentLogger final : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

struct Options
{
    int blocks = 2000;
    int aloneBlocks = 3000;
    juce::String rows;
    juce::String logFile;
    juce::StringArray bundles;
};

bool parseOptions (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;

        if (arg == "--blocks" && hasValue)
            options.blocks = juce::jmax (10, juce::String (argv[++i]).getIntValue());
        else if (arg == "--alone-blocks" && hasValue)
            options.aloneBlocks = juce::jmax (10, juce::String (argv[++i]).getIntValue());
        else if (arg == "--rows" && hasValue)
            options.rows = argv[++i];
        else if (arg == "--log" && hasValue)
            options.logFile = argv[++i];
        else if (arg.endsWithIgnoreCase (".vst3"))
            options.bundles.add (juce::File::getCurrentWorkingDirectory().getChildFile (arg).getFullPathName());
        else
            return false;
    }

    return true;
}

struct Row
{
    Format format;
    int strips;
    int plugins;
    ChainFactory* chain;

    juce::String label() const
    {
        return format.label() + " " + juce::String (strips) + "x" + juce::String (plugins) + " " + chain->getName();
    }
};

juce::String loadAverage()
{
    double loads[3] = {};
    return getloadavg (loads, 3) == 3 ? juce::String (loads[0], 2) + " " + juce::String (loads[1], 2) + " " + juce::String (loads[2], 2)
                                      : juce::String ("unknown");
}

class TablePrinter
{
public:
    explicit TablePrinter (FILE* outToUse) : out (outToUse) {}

    void header (int processors, int workers, const Options& options)
    {
        std::fprintf (out, "# ToviServer engine benchmark: %d logical processors, %d workers + the clock thread; load average %s (1, 5, 15 min) at start\n",
                      processors, workers, loadAverage().toRawUTF8());
        std::fprintf (out, "# render time per block in us (routing, strips, mix, fade); over = blocks longer than the period\n"
                           "# alone, 1t alone: the parallel renderer and the same work on one thread, each every block, in alternating stretches (%d blocks each at 48000/128);\n"
                           "# parallel, one thread, graph: taking turns block by block in a random order (%d blocks each at 48000/128);\n"
                           "# p99/1t: p99 over the one-thread p99 of the same run; x1t: one-thread p50 over p50; graph/: graph p50 over p50\n",
                      options.aloneBlocks, options.blocks);
        std::fprintf (out, "%-10s %7s  %-14s %-10s %9s %9s %9s %9s %5s %6s %7s %6s %7s\n",
                      "format", "period", "chain", "renderer", "p50", "p99", "p99.9", "max", "over", "blocks", "p99/1t", "x1t", "graph/");
        std::fflush (out);
    }

    void row (const Row& r, const Stats& alone, const Stats& serialAlone, const Stats& parallel, const Stats& serial, const Stats& graph)
    {
        const auto chain = juce::String (r.strips) + "x" + juce::String (r.plugins) + " " + r.chain->getName();
        line (r.format.label(), juce::String (juce::roundToInt (r.format.periodUs())), chain, "alone", alone, &serialAlone, &graph);
        line ({}, {}, {}, "1t alone", serialAlone, nullptr, nullptr);
        line ({}, {}, {}, "parallel", parallel, &serial, &graph);
        line ({}, {}, {}, "one thread", serial, nullptr, nullptr);
        line ({}, {}, {}, "graph", graph, nullptr, nullptr);
        std::fflush (out);
    }

    void footer()
    {
        std::fprintf (out, "# load average %s at the end\n", loadAverage().toRawUTF8());
    }

private:
    void line (const juce::String& format, const juce::String& period, const juce::String& chain, const char* renderer,
               const Stats& s, const Stats* serial, const Stats* graph)
    {
        std::fprintf (out, "%-10s %7s  %-14s %-10s %9.1f %9.1f %9.1f %9.1f %5d %6d",
                      format.toRawUTF8(), period.toRawUTF8(), chain.toRawUTF8(), renderer,
                      s.p50Us, s.p99Us, s.p999Us, s.maxUs, s.over, s.blocks);

        if (serial != nullptr && graph != nullptr)
            std::fprintf (out, " %7.2f %6.2f %7.2f", s.p99Us / serial->p99Us, serial->p50Us / s.p50Us, graph->p50Us / s.p50Us);

        std::fprintf (out, "\n");
    }

    FILE* out;
};

} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (! parseOptions (argc, argv, options))
    {
        std::fprintf (stderr, "usage: tovi_engine_bench [--blocks N] [--alone-blocks N] [--rows TEXT] [--log FILE] [bundle.vst3 ...]\n");
        return 2;
    }

    // The table keeps standard output to itself: anything else written there
    // (a plug-in that prints) goes to standard error.
    FILE* table = fdopen (dup (STDOUT_FILENO), "w");
    dup2 (STDERR_FILENO, STDOUT_FILENO);

    // Nothing here needs a display, and with DISPLAY empty JUCE would try
    // display :0: a display server that went away mid-run would end the run.
    setenv ("DISPLAY", ":invalid", 1);
    const juce::ScopedJuceInitialiser_GUI juce;

    SilentLogger silentLogger;
    std::unique_ptr<juce::FileLogger> fileLogger;

    if (options.logFile.isNotEmpty())
        fileLogger = std::make_unique<juce::FileLogger> (juce::File::getCurrentWorkingDirectory().getChildFile (options.logFile), "tovi_engine_bench");

    juce::Logger::setCurrentLogger (fileLogger != nullptr ? static_cast<juce::Logger*> (fileLogger.get()) : &silentLogger);

    const juce::File fixtures (TOVI_FIXTURE_VST3_DIR);
    std::vector<std::unique_ptr<ChainFactory>> chains;
    std::vector<Row> rows;

    if (options.bundles.isEmpty())
    {
        chains.push_back (std::make_unique<ChainFactory> ("gain", juce::StringArray { fixtures.getChildFile ("ToviFixtureGain.vst3").getFullPathName() }));
        chains.push_back (std::make_unique<ChainFactory> ("eq+comp", juce::StringArray { fixtures.getChildFile ("ToviFixtureEqCompressor.vst3").getFullPathName() }));

        for (const Format format : { Format { 44100.0, 512 }, Format { 48000.0, 128 } })
        {
            for (const auto& chain : chains)
                for (const int strips : { 8, 64 })
                    for (const int plugins : { 1, 8 })
                        rows.push_back ({ format, strips, plugins, chain.get() });
        }
    }
    else
    {
        chains.push_back (std::make_unique<ChainFactory> ("yours", options.bundles));

        for (const Format format : { Format { 44100.0, 512 }, Format { 48000.0, 128 } })
            for (const int strips : { 8, 64 })
                for (const int plugins : { 1, 8 })
                    rows.push_back ({ format, strips, plugins, chains[0].get() });
    }

    for (const auto& chain : chains)
        if (! chain->isValid())
        {
            std::fprintf (stderr, "no VST3 plug-in found in: %s%s\n", chain->getMissing().joinIntoString (", ").toRawUTF8(),
                          options.bundles.isEmpty() ? " (build the tests first)" : "");
            return 1;
        }

    const int processors = juce::SystemStats::getNumCpus();
    const int workers = ParallelStripRenderer::workerCountFor (processors);
    TablePrinter printer (table);
    printer.header (processors, workers, options);

    for (const auto& row : rows)
    {
        if (! row.label().contains (options.rows))
            continue;

        EngineScene engine (*row.chain, row.format, row.strips, row.plugins, workers);
        GraphScene reference (*row.chain, row.format, row.strips, row.plugins);
        const double periodUs = row.format.periodUs();

        const Renderer parallel { [&] { engine.renderParallel(); }, [&] { engine.wakeWorkers(); } };
        const Renderer oneThread { [&] { engine.renderOnOneThread(); } };

        PacedRenderThread taking ({ parallel, oneThread, { [&] { reference.render(); } } },
                                  takingTurns (3, row.format.blocksFor (options.blocks, 2000)), row.format);
        const auto turns = taking.runAndWait();

        PacedRenderThread aloneThread ({ parallel, oneThread }, inStretches (2, row.format.blocksFor (options.aloneBlocks, 2000)), row.format);
        const auto alone = aloneThread.runAndWait();

        printer.row (row, summarise (alone[0], periodUs), summarise (alone[1], periodUs), summarise (turns[0], periodUs),
                     summarise (turns[1], periodUs), summarise (turns[2], periodUs));
    }

    printer.footer();
    std::fclose (table);
    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}

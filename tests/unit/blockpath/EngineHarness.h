#pragma once

#include "engine/EngineState.h"
#include "engine/SatelliteAudioThread.h"
#include "net/ToviAudioServer.h"
#include "net/ToviMeterBroadcaster.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tovi::test
{

// Builds the engine the way the engine switch will, without the server
// object: the engine state with the network server and meters attached,
// buffers and renderer for one format, fixture plug-ins in strips, the
// channel streams and the clock thread. Message thread (the test's main
// thread) only. Everything it started is stopped and joined by stop() and
// by its destructor.
class EngineHarness
{
public:
    EngineHarness();
    ~EngineHarness();

    EngineState& state() noexcept { return *state_; }
    ToviNet::ToviAudioServer& audioServer() noexcept { return audioServer_; }
    ToviNet::ToviMeterBroadcaster& meters() noexcept { return meters_; }

    // Buffers, a renderer with numWorkers workers (0: none, the clock thread
    // renders alone) and the strips for the format. No fade is started.
    void prepare (double sampleRate, int blockSize, int numWorkers);

    // Creates the named fixture plug-in (a bundle built by the tests) and
    // loads it into the strip's slot at the prepared format.
    void loadFixture (int stripIndex, int slot, const juce::String& fixtureName);

    // Renders one block on the calling thread, as the clock thread would.
    void renderBlock();

    // Opens channels first to last (binding 47100 + n) at the prepared format.
    void openChannels (int firstChannel, int lastChannel);

    void startClock();
    void stop();

    // Blocks rendered since the harness was built (callback intervals + 1).
    uint32_t blocksSeen() const noexcept;

private:
    ToviNet::ToviAudioServer audioServer_;
    ToviNet::ToviMeterBroadcaster meters_;
    std::unique_ptr<EngineState> state_;
    std::unique_ptr<SatelliteAudioThread> clock_;
    double sampleRate_ = 48000.0;
    int blockSize_ = 128;
};

} // namespace tovi::test

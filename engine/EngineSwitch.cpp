/*
 * Builds and tears down the audio engine under switchLock_. The public entry points
 * (setSatelliteMode, reconfigure, applyFormat, the destructor) take the lock and then call
 * switchOn, switchOff or applyFormatLocked, which assume it is held. A switch-on checks the
 * format, stops any engine left running, prepares buffers, renderer and strips, opens the channel
 * streams, starts the engine clock thread and binds the control socket last. A switch-off stops
 * the control thread, the clock thread and the renderer, then releases the strips and stops the
 * audio server. Window notices are posted to the message thread through post and are dropped once
 * alive_ is gone.
 */
#include "engine/EngineSwitch.h"

#include "diagnostics/PatchLogger.h"
#include "diagnostics/ServerLog.h"
#include "engine/EngineConstants.h"
#include "engine/EngineState.h"
#include "engine/ParallelStripRenderer.h"
#include "engine/SatControlCodec.h"
#include "engine/SatControlThread.h"
#include "engine/SatelliteAudioThread.h"
#include "engine/ServerChannelStrip.h"
#include "net/AudioPacket.h"
#include "net/ToviAudioServer.h"
#include "net/UdpSocket.h"
#include "platform/MonotonicClock.h"
#include "platform/ThreadLauncher.h"

#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

namespace
{

// Builds the rate as SatControlCodec formats it, a slash, then the block size; used on both sides
// of the reconfigure log line.
juce::String formatText (double sampleRate, int blockSize)
{
    return SatControlCodec::formatRate (sampleRate) + "/" + juce::String (blockSize);
}

void logRefusedFormat (const char* head, double sampleRate, int blockSize)
{
    toviServerLog (head + SatControlCodec::formatRate (sampleRate) + " BS=" + juce::String (blockSize)
                   + " (the block size must be 1 to " + juce::String (kSvrMaxBlockSize)
                   + " frames and the sample rate above 0)");
}

// Swallows anything the plug-in throws, because an exception escaping a std::thread's function
// would end the process through std::terminate.
void releaseStripQuietly (ServerChannelStrip& strip) noexcept
{
    try
    {
        strip.releaseAudio();
    }
    catch (...)
    {
        // A strip that fails to release stays loaded; the switch-off goes on.
    }
}

} // namespace

// control_ gets two callbacks: post, so its steps run on the message thread behind the alive_
// check, and reconfigure, so a format asked for by a control datagram goes through the same locked
// path as every other switch.
EngineSwitch::EngineSwitch (EngineState& engine, ToviNet::ToviAudioServer& audioServer,
                            juce::KnownPluginList& catalogue, SatControlHooks hooks, Notices notices)
    : engine_ (engine),
      audioServer_ (audioServer),
      notices_ (std::move (notices)),
      control_ (engine, catalogue, std::move (hooks),
                [this] (std::function<void()> step) { post (std::move (step)); },
                [this] (double sampleRate, int blockSize) { reconfigure (sampleRate, blockSize); })
{
}

EngineSwitch::~EngineSwitch()
{
    {
        // switchOff joins the control and clock threads and stops the renderer. Holding the lock
        // keeps any concurrent switch or format change from overlapping the teardown.
        const std::lock_guard<std::mutex> lock (switchLock_);
        switchOff();
    }

    // Every thread that could post has ended: steps still queued now find
    // the switch gone.
    alive_.reset();
}

//==============================================================================
void EngineSwitch::setSatelliteMode (bool on, double sampleRate, int blockSize)
{
    const std::lock_guard<std::mutex> lock (switchLock_);

    if (on)
        switchOn (sampleRate, blockSize);
    else
        switchOff();
}

void EngineSwitch::switchOnAtStoredFormat()
{
    // Non-positive stored values fall back to the defaults, e.g. a stored rate of 0 switches on at
    // 48000 Hz while a stored 512-frame block is kept.
    const double storedRate = engine_.currentSampleRate_.load();
    const int storedBlockSize = engine_.currentBlockSize_.load();

    setSatelliteMode (true, storedRate > 0.0 ? storedRate : kSvrFallbackSampleRate,
                      storedBlockSize > 0 ? storedBlockSize : kSvrFallbackBlockSize);
}

void EngineSwitch::reconfigure (double sampleRate, int blockSize)
{
    const std::lock_guard<std::mutex> lock (switchLock_);

    const double currentRate = engine_.currentSampleRate_.load();
    const int currentBlockSize = engine_.currentBlockSize_.load();

    // 48000.3 against 48000 counts as the same rate, but 44100 against 48000 does not. The block
    // size must match exactly.
    if (std::abs (currentRate - sampleRate) < 0.5 && currentBlockSize == blockSize)
        return;

    toviServerLog (juce::String::fromUTF8 ("[satellite] CONFIG_SET received — reconfigure ")
                   + formatText (currentRate, currentBlockSize) + juce::String::fromUTF8 (" → ")
                   + formatText (sampleRate, blockSize));

    applyFormatLocked (sampleRate, blockSize);
}

void EngineSwitch::applyFormat (double sampleRate, int blockSize)
{
    const std::lock_guard<std::mutex> lock (switchLock_);
    applyFormatLocked (sampleRate, blockSize);
}

void EngineSwitch::applyFormatLocked (double sampleRate, int blockSize)
{
    // Refused before anything is switched off, so that a bad format never
    // leaves the engine off.
    if (! isEngineFormatValid (sampleRate, blockSize))
    {
        logRefusedFormat ("[satellite] ERROR: format refused SR=", sampleRate, blockSize);
        return;
    }

    // Only satelliteMode_ is tested. An engine left running after a failed bind keeps its old
    // format, and the new one waits for the next switch-on.
    if (! satelliteMode_.load())
    {
        storeFormat (sampleRate, blockSize);
        return;
    }

    // The format is stored between off and on, so it is kept for later switch-ons as well as used
    // for this one.
    switchOff();
    storeFormat (sampleRate, blockSize);
    switchOn (sampleRate, blockSize);
}

void EngineSwitch::storeFormat (double sampleRate, int blockSize) noexcept
{
    engine_.currentSampleRate_.store (sampleRate);
    engine_.currentBlockSize_.store (blockSize);
}

//==============================================================================
void EngineSwitch::switchOn (double sampleRate, int blockSize)
{
    // While satellite mode is on, a switch-on does nothing, even at a different format.
    if (satelliteMode_.load())
        return;

    if (! isEngineFormatValid (sampleRate, blockSize))
    {
        logRefusedFormat ("[satellite] ERROR: cannot enable satellite mode SR=", sampleRate, blockSize);
        return;
    }

    // Left running by a switch-on whose control socket was not bound: the
    // engine is rebuilt rather than doubled.
    if (engineRunning_.load())
        switchOff();

    toviServerLog ("[satellite] enabling satellite mode SR=" + SatControlCodec::formatRate (sampleRate)
                   + " BS=" + juce::String (blockSize));

    prepareEngine (sampleRate, blockSize);

    // The audio server is prepared only when it is not already running. The rate is truncated to
    // an int for it, e.g. 44100.0 becomes 44100.
    if (! engine_.serverRunning_.load())
        audioServer_.prepare (static_cast<int> (sampleRate), blockSize);

    // Channel numbers here are 1-based, 1 to kMaxChannels.
    for (int channel = 1; channel <= kMaxChannels; ++channel)
        audioServer_.openChannel (channel);

    // Both flags are set before the clock thread starts. If the thread fails to start,
    // engineRunning_ still lets switchOff tear the rest down.
    satelliteMode_.store (true);
    engineRunning_.store (true);

    satAudioThread_ = std::make_unique<SatelliteAudioThread> (engine_, sampleRate, blockSize);

    if (! satAudioThread_->start())
        toviServerLog ("[satellite] ERROR: the engine clock thread did not start");

    bindControlSocket();
}

void EngineSwitch::prepareEngine (double sampleRate, int blockSize)
{
    // Format, fade, virtual channels and strip buffers: no render thread runs.
    engine_.prepareBuffers (sampleRate, blockSize);
    engine_.startFadeFromSilence (kSvrStartFadeBlocks);

    // The worker count is derived from the CPU count. The renderer is created on the first
    // switch-on and reused after every switch-off.
    const int numWorkers = ParallelStripRenderer::workerCountFor (juce::SystemStats::getNumCpus());

    if (engine_.renderer_ == nullptr)
        engine_.renderer_ = std::make_unique<ParallelStripRenderer>();

    // A partial start is only logged, with the count that did start, and the switch-on goes on.
    if (! engine_.renderer_->start (numWorkers, sampleRate, blockSize))
        toviServerLog ("[satellite] WARN: " + juce::String (engine_.renderer_->getNumWorkers()) + " of "
                       + juce::String (numWorkers) + " strip workers started");

    ToviPatch::PatchLogger::emitWorkerActivity ("start", numWorkers);

    // Each strip is prepared in turn; a failed strip is logged and the others are still prepared.
    for (auto& strip : engine_.strips_)
        if (const auto result = strip->prepareAudio (sampleRate, blockSize); result.failed())
            toviServerLog ("[satellite] WARN: Ch " + juce::String (strip->stripIndex + 1)
                           + " prepare failed: " + result.getErrorMessage());
}

// The channel streams' return sockets keep out of this block, so none of
// them can hold the control port when the switch binds it.
static_assert (kSvrSatControlPort >= ToviNet::kNetFixedPortsFirst && kSvrSatControlPort <= ToviNet::kNetFixedPortsLast);

void EngineSwitch::bindControlSocket()
{
    satControlSocket_ = std::make_unique<ToviNet::UdpSocket>();

    // On failure, satellite mode is turned back off but engineRunning_ stays true, so the engine
    // renders without control. Only the bindFailed notice is posted here, not a status update.
    if (! satControlSocket_->isOpen() || ! satControlSocket_->bindToAllInterfaces (kSvrSatControlPort))
    {
        toviServerLog (juce::String::fromUTF8 ("[satellite] ERROR: control socket bind failed — satellite control NOT active"));
        satControlSocket_.reset();
        satelliteMode_.store (false);
        post ([this] {
            if (notices_.bindFailed != nullptr)
                notices_.bindFailed();
        });
        return;
    }

    // The packet callback refers to the socket, which is safe only because switchOff joins this
    // thread before it resets the socket.
    satControlThread_ = std::make_unique<SatControlThread> (
        *satControlSocket_, [this, &socket = *satControlSocket_] (const unsigned char* data, int size,
                                                                  const juce::String& senderIp, int senderPort) {
            control_.handlePacket (socket, data, size, senderIp, senderPort);
        });

    if (! tovi::platform::startThread (*satControlThread_, tovi::platform::ThreadClass::normal))
        toviServerLog ("[satellite] ERROR: the control thread did not start");

    toviServerLog ("[satellite] control socket bound on port " + juce::String (kSvrSatControlPort));
    toviServerLog ("[satellite] satellite mode active");
    postStatusUpdate();
}

//==============================================================================
void EngineSwitch::switchOff()
{
    // Keyed on engineRunning_, so this also stops an engine that was left running without its
    // control socket.
    if (! engineRunning_.load())
        return;

    toviServerLog ("[satellite] disabling satellite mode");

    // The control thread is stopped first, so no datagram is handled while the rest is torn down.
    if (satControlThread_ != nullptr)
    {
        // Shut down rather than closed, so the thread leaves its wait at once:
        // closing would free the descriptor's number while it still waits on it.
        satControlThread_->signalThreadShouldExit();
        satControlSocket_->interruptWaits();
        satControlThread_->waitForThreadToExit (kSvrSatControlStopWaitMs);
        satControlThread_.reset();
    }

    satControlSocket_.reset();

    // The clock thread ends before the renderer stops and the strips release, since the renderer
    // may be stopped only while no clock thread runs.
    if (satAudioThread_ != nullptr)
    {
        satAudioThread_->stop (kSvrSatAudioStopWaitMs);
        satAudioThread_.reset();
    }

    satelliteMode_.store (false);
    engineRunning_.store (false);
    // After this, lastControlRxMs reads 0.
    control_.clearLastRx();

    if (engine_.renderer_ != nullptr)
    {
        engine_.renderer_->stop();
        ToviPatch::PatchLogger::emitWorkerActivity ("stop", 0);
    }

    // The plug-ins' audio resources are released before the audio server stops.
    releaseStripsInParallel();
    audioServer_.stop();

    toviServerLog ("[satellite] satellite mode disabled");
    postStatusUpdate();
}

void EngineSwitch::releaseStripsInParallel()
{
    const int64_t startNs = tovi::platform::monotonicNanos();

    // Starts one std::thread per strip and joins them all before returning. The lambdas hold
    // references into strips_, which outlive the joined threads.
    std::vector<std::thread> tasks;
    tasks.reserve (engine_.strips_.size());

    for (auto& strip : engine_.strips_)
    {
        try
        {
            tasks.emplace_back ([&strip] { releaseStripQuietly (*strip); });
        }
        catch (const std::system_error&)
        {
            // No thread to spare: this strip is released here, in turn.
            releaseStripQuietly (*strip);
        }
    }

    for (auto& task : tasks)
        task.join();

    // Integer division truncates, e.g. 1999999 ns is logged as 1 ms.
    const auto elapsedMs = (tovi::platform::monotonicNanos() - startNs) / 1000000;
    toviServerLog ("[satellite] strip releaseAudio parallel done in " + juce::String (elapsedMs) + " ms");
}

//==============================================================================
void EngineSwitch::post (std::function<void()> step) const
{
    // The step holds only a weak_ptr to alive_. Once the destructor resets alive_, a queued step
    // finds it expired and never touches the switch.
    juce::MessageManager::callAsync ([alive = std::weak_ptr<Token> (alive_), step = std::move (step)] {
        if (alive.lock() != nullptr)
            step();
    });
}

void EngineSwitch::postStatusUpdate() const
{
    // satelliteMode_ is read when the step runs on the message thread, not when it was posted.
    post ([this] {
        if (notices_.statusUpdate != nullptr)
            notices_.statusUpdate (satelliteMode_.load());
    });
}

/*
 * Exercises the switch that turns the satellite engine on and off through a SwitchRig, which gives
 * access to the engine, its strips and the audio server. Switching on must start one clock thread,
 * one control thread when the control port binds, the strip worker pool, and a receive and a send
 * thread for each of 64 channels, and it must bind the control and channel UDP ports. Switching
 * off must join all of those threads and free every port. Each step is checked by thread counts
 * per name, port probes and log lines in order, and status changes are read from the rig after
 * pump runs.
 */
#include "SwitchRig.h"

#include "engine/ParallelStripRenderer.h"
#include "engine/ServerChannelStrip.h"

#include <gtest/gtest.h>

namespace
{

using namespace tovi::test;

// Uses the renderer's own sizing rule on this machine's CPU count, so the expected worker count
// follows the host rather than a fixed number.
int expectedWorkers()
{
    return ParallelStripRenderer::workerCountFor (juce::SystemStats::getNumCpus());
}

// Log lines a switch-on must write, in this order; the rate is passed as the text the log prints
// it as.
juce::StringArray switchOnLines (const char* rate, int blockSize)
{
    return { "[satellite] enabling satellite mode SR=" + juce::String (rate) + " BS=" + juce::String (blockSize),
             "[RT-WORKER] event=start ",
             "[satellite] control socket bound on port 47400",
             "[satellite] satellite mode active" };
}

// Log lines a switch-off must write, in this order: the worker stop comes before the strips
// release audio and before the final disabled line.
juce::StringArray switchOffLines()
{
    return { "[satellite] disabling satellite mode",
             "[RT-WORKER] event=stop ",
             "[satellite] strip releaseAudio parallel done in ",
             "[satellite] satellite mode disabled" };
}

// Each thread-name prefix is awaited with the expected count and the result must equal it; the
// receive and send checks both use rxThreads, one thread of each per channel.
void expectEngineThreads (int clockThreads, int controlThreads, int workers, int rxThreads)
{
    EXPECT_EQ (awaitThreadCount ("ToviSatelliteAu", clockThreads), clockThreads);
    EXPECT_EQ (awaitThreadCount ("SatControl", controlThreads), controlThreads);
    EXPECT_EQ (awaitThreadCount ("ToviLive-StripW", workers), workers);
    EXPECT_EQ (awaitThreadCount ("ToviAudioRx_Ch", rxThreads), rxThreads);
    EXPECT_EQ (awaitThreadCount ("ToviAudioTx_Ch", rxThreads), rxThreads);
}

// The control port and every channel port in the range must all be bound, or all be free.
void expectServerPortsFree (bool free)
{
    EXPECT_EQ (udpPortIsFree (kControlPort), free);

    for (int port = kFirstChannelPort; port <= kLastChannelPort; ++port)
        EXPECT_EQ (udpPortIsFree (port), free) << port;
}

//==============================================================================
TEST (EngineSwitch, OnAndOffTwiceJoinsEveryThreadAndFreesThePorts)
{
    // Two cycles at different formats show the engine starts again at a new format after a full
    // stop; the log is cleared each cycle so counts and order apply to that cycle alone.
    startDiagnosticsSession();
    LogCapture log;
    SwitchRig rig;
    rig.loadFixture (0, 0, "ToviFixtureGain");

    struct Format
    {
        double rate;
        const char* rateText;
        int blockSize;
    };

    const Format formats[] = { { 48000.0, "48000", 128 }, { 44100.0, "44100", 256 } };

    for (const auto& format : formats)
    {
        SCOPED_TRACE (format.rateText);
        log.clear();

        rig.engineSwitch().setSatelliteMode (true, format.rate, format.blockSize);
        rig.pump (50);

        EXPECT_TRUE (rig.engineSwitch().isSatelliteMode());
        EXPECT_TRUE (rig.engineSwitch().isEngineRunning());
        expectEngineThreads (1, 1, expectedWorkers(), 64);
        expectServerPortsFree (false);

        juce::String failure;
        EXPECT_GE (log.findInOrder (switchOnLines (format.rateText, format.blockSize), 0, failure), 0) << failure;
        // The worker start line names the pool size exactly once per switch-on.
        EXPECT_EQ (log.count ("numWorkers=" + juce::String (expectedWorkers()) + " "), 1);

        // The loaded slot was prepared for the new format.
        {
            auto& strip = rig.strip (0);
            // The slot is read under the strip's pluginLock while the engine threads are running.
            const juce::ScopedLock lock (strip.pluginLock);
            ASSERT_NE (strip.plugins[0], nullptr);
            EXPECT_EQ (strip.plugins[0]->getSampleRate(), format.rate);
            EXPECT_EQ (strip.plugins[0]->getBlockSize(), format.blockSize);
            EXPECT_EQ (strip.blockSize.load(), format.blockSize);
        }
        EXPECT_EQ (rig.engine().currentSampleRate_.load(), format.rate);
        EXPECT_EQ (rig.engine().currentBlockSize_.load(), format.blockSize);

        // The format passed with a switch-off plays no part: the checks below find the last
        // switch-on's block size kept.
        rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);
        rig.pump (50);

        EXPECT_FALSE (rig.engineSwitch().isSatelliteMode());
        EXPECT_FALSE (rig.engineSwitch().isEngineRunning());
        expectEngineThreads (0, 0, 0, 0);
        expectServerPortsFree (true);
        EXPECT_GE (log.findInOrder (switchOffLines(), 0, failure), 0) << failure;
        EXPECT_EQ (log.count ("numWorkers=0 "), 1);

        // The instances stay loaded; the format stays as it was.
        EXPECT_NE (rig.strip (0).plugins[0], nullptr);
        EXPECT_EQ (rig.engine().currentBlockSize_.load(), format.blockSize);
    }

    // One status update per transition, on, off, on, off, and no bind failure noticed.
    EXPECT_EQ (rig.statusUpdates(), (std::vector<bool> { true, false, true, false }));
    EXPECT_EQ (rig.bindFailedNotices(), 0);
}

// closeOnExecOfUdpPort gives one flag per socket found bound to the port; an empty list means
// nothing was bound, and every socket found must carry close-on-exec, checked at the control port
// and both ends of the channel range.
TEST (EngineSwitch, ServerSocketsAreClosedOnExec)
{
    SwitchRig rig;
    rig.engineSwitch().setSatelliteMode (true, 48000.0, 128);

    for (const int port : { kControlPort, kFirstChannelPort, kLastChannelPort })
    {
        const auto flags = closeOnExecOfUdpPort (port);
        EXPECT_FALSE (flags.empty()) << port;

        for (const bool closeOnExec : flags)
            EXPECT_TRUE (closeOnExec) << port;
    }

    rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);
}

// A request for the state already in force is ignored: off while off writes no log line, and on
// while on keeps 48000 Hz though 96000 Hz was asked for, so only two status updates appear.
TEST (EngineSwitch, SwitchingToTheStateItIsInDoesNothing)
{
    LogCapture log;
    SwitchRig rig;

    rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);
    EXPECT_EQ (log.lines().size(), 0);

    rig.engineSwitch().setSatelliteMode (true, 48000.0, 128);
    rig.pump (50);
    const int linesWhenOn = log.lines().size();

    rig.engineSwitch().setSatelliteMode (true, 96000.0, 64);
    EXPECT_EQ (log.lines().size(), linesWhenOn);
    EXPECT_EQ (rig.engine().currentSampleRate_.load(), 48000.0);
    expectEngineThreads (1, 1, expectedWorkers(), 64);

    rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);
    rig.pump (100);
    EXPECT_EQ (rig.statusUpdates(), (std::vector<bool> { true, false }));
}

// A 4096 block, a 0 block and a 0 rate are each refused before anything starts: three error lines,
// no enabling line, no threads, and the engine keeps its 512-sample block.
TEST (EngineSwitch, RefusesAFormatTheEngineCannotRender)
{
    LogCapture log;
    SwitchRig rig;

    const std::pair<double, int> formats[] = { { 48000.0, 4096 }, { 48000.0, 0 }, { 0.0, 128 } };

    for (const auto& [rate, blockSize] : formats)
    {
        rig.engineSwitch().setSatelliteMode (true, rate, blockSize);
        EXPECT_FALSE (rig.engineSwitch().isEngineRunning()) << rate << "/" << blockSize;
    }

    EXPECT_EQ (log.count ("[satellite] ERROR: cannot enable satellite mode SR="), 3);
    EXPECT_EQ (log.count ("[satellite] enabling satellite mode"), 0);
    expectEngineThreads (0, 0, 0, 0);
    EXPECT_EQ (rig.engine().currentBlockSize_.load(), 512);
}

// applyFormat refuses a 4096 block with an error and keeps the running engine at 128, while a good
// format stops and restarts the engine in full, so the off lines precede the on lines at 96000 Hz.
TEST (EngineSwitch, ApplyFormatRestartsAtAGoodFormatAndRefusesABadOne)
{
    LogCapture log;
    SwitchRig rig;
    rig.engineSwitch().setSatelliteMode (true, 48000.0, 128);

    rig.engineSwitch().applyFormat (48000.0, 4096);
    EXPECT_EQ (log.count ("[satellite] ERROR: format refused SR=48000 BS=4096"), 1);
    EXPECT_EQ (log.count ("[satellite] disabling satellite mode"), 0);
    EXPECT_TRUE (rig.engineSwitch().isSatelliteMode());
    EXPECT_EQ (rig.engine().currentBlockSize_.load(), 128);

    rig.engineSwitch().applyFormat (96000.0, 64);
    juce::String failure;
    EXPECT_GE (log.findInOrder ({ "[satellite] disabling satellite mode", "[satellite] satellite mode disabled",
                                  "[satellite] enabling satellite mode SR=96000 BS=64",
                                  "[satellite] satellite mode active" },
                                0, failure),
               0)
        << failure;
    EXPECT_TRUE (rig.engineSwitch().isSatelliteMode());
    expectEngineThreads (1, 1, expectedWorkers(), 64);

    rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);
}

// switchOnAtStoredFormat starts at the engine's stored format, 44100 Hz and 512 at first; with a
// stored rate of 0 and a block of -1 it falls back to 48000 Hz and 128.
TEST (EngineSwitch, StartsAtTheStoredFormatOrTheFallback)
{
    LogCapture log;
    SwitchRig rig;

    rig.engineSwitch().switchOnAtStoredFormat();
    EXPECT_TRUE (log.waitFor ("[satellite] enabling satellite mode SR=44100 BS=512"));
    rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);

    rig.engine().currentSampleRate_ = 0.0;
    rig.engine().currentBlockSize_ = -1;
    rig.engineSwitch().switchOnAtStoredFormat();
    EXPECT_TRUE (log.waitFor ("[satellite] enabling satellite mode SR=48000 BS=128"));
    rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);
}

//==============================================================================
TEST (EngineSwitch, ControlPortTakenLeavesTheEngineRunningWithoutControl)
{
    // Holding the control port makes its bind fail: the engine and workers still run with no
    // control thread, isSatelliteMode stays false, one bind-failure notice arrives after pumping
    // and no status update is sent.
    LogCapture log;
    SwitchRig rig;

    {
        HeldUdpPort taken (kControlPort);
        ASSERT_TRUE (taken.isHeld());

        rig.engineSwitch().setSatelliteMode (true, 48000.0, 128);

        EXPECT_EQ (log.count (juce::String::fromUTF8 (
                       "[satellite] ERROR: control socket bind failed — satellite control NOT active")),
                   1);
        EXPECT_EQ (log.count ("[satellite] satellite mode active"), 0);
        EXPECT_FALSE (rig.engineSwitch().isSatelliteMode());
        EXPECT_TRUE (rig.engineSwitch().isEngineRunning());
        expectEngineThreads (1, 0, expectedWorkers(), 64);

        rig.pump (100);
        EXPECT_EQ (rig.bindFailedNotices(), 1);
        EXPECT_TRUE (rig.statusUpdates().empty());

        // A second switch-on rebuilds the engine instead of adding a second clock.
        log.clear();
        rig.engineSwitch().setSatelliteMode (true, 48000.0, 128);
        juce::String failure;
        EXPECT_GE (log.findInOrder ({ "[satellite] disabling satellite mode", "[satellite] satellite mode disabled",
                                      "[satellite] enabling satellite mode SR=48000 BS=128",
                                      "[satellite] ERROR: control socket bind failed" },
                                    0, failure),
                   0)
            << failure;
        expectEngineThreads (1, 0, expectedWorkers(), 64);
    }

    // With the port free again, the next switch-on gets its control socket.
    rig.engineSwitch().setSatelliteMode (true, 48000.0, 128);
    // The control thread now exists and isSatelliteMode is true.
    EXPECT_TRUE (rig.engineSwitch().isSatelliteMode());
    expectEngineThreads (1, 1, expectedWorkers(), 64);

    rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);
    expectEngineThreads (0, 0, 0, 0);
    expectServerPortsFree (true);
}

// An engine left running without control, where isSatelliteMode is false, must still be stopped by
// a switch-off, which writes the disabled line once and frees every port.
TEST (EngineSwitch, SwitchOffStopsAnEngineRunningWithoutControl)
{
    LogCapture log;
    SwitchRig rig;

    {
        HeldUdpPort taken (kControlPort);
        rig.engineSwitch().setSatelliteMode (true, 48000.0, 128);
        ASSERT_TRUE (rig.engineSwitch().isEngineRunning());
    }

    rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);

    EXPECT_FALSE (rig.engineSwitch().isEngineRunning());
    EXPECT_EQ (log.count ("[satellite] satellite mode disabled"), 1);
    expectEngineThreads (0, 0, 0, 0);
    expectServerPortsFree (true);
}

// Holding channel 5's port, 47105, fails only that channel: 63 of 64 channels are active, the
// neighbouring ports 47104 and 47106 and the control port stay bound, and satellite mode still
// comes on.
TEST (EngineSwitch, ChannelPortTakenLeavesOnlyThatChannelClosed)
{
    LogCapture log;
    SwitchRig rig;
    HeldUdpPort taken (47105);
    ASSERT_TRUE (taken.isHeld());

    rig.engineSwitch().setSatelliteMode (true, 48000.0, 128);

    EXPECT_TRUE (rig.engineSwitch().isSatelliteMode());
    EXPECT_EQ (log.count ("ERROR: ToviAudioServer failed to bind ch5"), 1);
    EXPECT_EQ (rig.audioServer().getActiveChannelCount(), 63);
    // The taken channel's receive thread waits for the port to come free.
    EXPECT_EQ (log.count ("[stream] ch5: port 47105 is taken"), 1);
    EXPECT_EQ (awaitThreadCount ("ToviAudioRx_Ch", 64), 64);
    EXPECT_FALSE (udpPortIsFree (47104));
    EXPECT_FALSE (udpPortIsFree (47106));
    EXPECT_FALSE (udpPortIsFree (kControlPort));

    rig.engineSwitch().setSatelliteMode (false, 48000.0, 128);
    expectEngineThreads (0, 0, 0, 0);
}

// Leaving the rig's scope must stop the engine, join every thread and free every port without any
// switch-off call.
TEST (EngineSwitch, DestroyingTheSwitchStopsTheEngine)
{
    LogCapture log;

    {
        SwitchRig rig;
        rig.engineSwitch().setSatelliteMode (true, 48000.0, 128);
        expectEngineThreads (1, 1, expectedWorkers(), 64);
    }

    expectEngineThreads (0, 0, 0, 0);
    expectServerPortsFree (true);

    // Status steps still queued find the switch gone.
    SwitchRig::pump (100);
}

} // namespace

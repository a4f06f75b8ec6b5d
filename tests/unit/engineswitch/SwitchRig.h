#pragma once

#include "engine/EngineState.h"
#include "engine/EngineSwitch.h"
#include "net/ToviAudioServer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tovi::test
{

using Bytes = std::vector<uint8_t>;

constexpr int kControlPort = 47400;
constexpr int kFirstChannelPort = 47101;
constexpr int kLastChannelPort = 47164;

// Bounded waits of these tests: a step posted to the message thread, a
// reply that must come, and the silence that shows no reply comes.
constexpr int kStepWaitMs = 5000;
constexpr int kReplyWaitMs = 2000;
constexpr int kSilenceWaitMs = 300;
// A thread that has ended its run (and been joined through the framework)
// leaves the process's task list a moment later.
constexpr int kThreadListSettleMs = 2000;

// Every line written to the framework logger (the server log's first copy,
// without its "[SRV] " prefix), from any thread, in order. Installed as the
// current logger for its lifetime.
class LogCapture final : public juce::Logger
{
public:
    LogCapture();
    ~LogCapture() override;

    void logMessage (const juce::String& message) override;

    juce::StringArray lines() const;
    int count (const juce::String& fragment) const;

    // Message thread: runs the message loop until a line containing the
    // fragment has been written `times` times, or the step wait runs out.
    bool waitFor (const juce::String& fragment, int times = 1);

    // Checks that lines containing the fragments appear in this order (not
    // necessarily next to each other), starting at or after `from`. Returns
    // the index after the last match, or -1 with a message in failure.
    int findInOrder (const juce::StringArray& fragments, int from, juce::String& failure) const;

    void clear();

private:
    mutable std::mutex lock_;
    juce::StringArray lines_;
};

// A UDP socket bound on all interfaces, held by a test so that the server
// cannot have the port.
class HeldUdpPort
{
public:
    explicit HeldUdpPort (int port);
    ~HeldUdpPort();

    HeldUdpPort (const HeldUdpPort&) = delete;
    HeldUdpPort& operator= (const HeldUdpPort&) = delete;

    bool isHeld() const noexcept { return handle_ >= 0; }

private:
    int handle_ = -1;
};

// Whether this process could bind the UDP port on all interfaces now.
bool udpPortIsFree (int port);

// For every socket of this process bound to the UDP port, whether it is
// closed on exec (so that a child process, a plug-in scan, never holds it).
std::vector<bool> closeOnExecOfUdpPort (int port);

// The kernel names (15 bytes at most) of this process's threads.
juce::StringArray threadNames();
int countThreadsNamed (const juce::String& prefix);

// The number of threads whose names start with the prefix, once it equals
// `expected` or the settle time has run out.
int awaitThreadCount (const juce::String& prefix, int expected);

// A control peer on 127.0.0.1 with a port of its own.
class ControlPeer
{
public:
    ControlPeer();
    ~ControlPeer();

    ControlPeer (const ControlPeer&) = delete;
    ControlPeer& operator= (const ControlPeer&) = delete;

    int port() const noexcept { return port_; }

    void send (const Bytes& datagram);

    // The next datagram within the wait, or nothing.
    std::optional<Bytes> receive (int waitMs);

private:
    int handle_ = -1;
    int port_ = 0;
};

// The engine as the server core will own it, with the switch wired to
// recording notices and fixed load figures.
class SwitchRig
{
public:
    // dspLoad and the sampled per-processor loads the statistics report.
    static constexpr float kDspLoad = 0.25f;
    static AudioWorkerLoadSampler::Loads fixedLoads() { return { { 10, 20, 30 }, 1 }; }

    SwitchRig();
    ~SwitchRig();

    EngineState& engine() noexcept { return *engine_; }
    ToviNet::ToviAudioServer& audioServer() noexcept { return audioServer_; }
    juce::KnownPluginList& catalogue() noexcept { return catalogue_; }
    EngineSwitch& engineSwitch() noexcept { return *switch_; }
    ServerChannelStrip& strip (int index) noexcept;

    // Message thread: creates the fixture plug-in and loads it into the slot.
    void loadFixture (int stripIndex, int slot, const juce::String& fixtureName);

    // The notices the switch posted that have run, oldest first.
    std::vector<bool> statusUpdates() const { return statusUpdates_; }
    int bindFailedNotices() const noexcept { return bindFailedNotices_; }

    // Message thread: lets posted steps run for a while.
    static void pump (int ms);

private:
    ToviNet::ToviAudioServer audioServer_;
    juce::KnownPluginList catalogue_;
    std::unique_ptr<EngineState> engine_;
    std::vector<bool> statusUpdates_;
    int bindFailedNotices_ = 0;
    std::unique_ptr<EngineSwitch> switch_;
};

// Starts the diagnostics session once per test process, with the server's
// sink, so that "[RT-WORKER]" lines reach the server log.
void startDiagnosticsSession();

} // namespace tovi::test

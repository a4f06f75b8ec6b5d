#pragma once

#include "engine/SatControlHandler.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class SatControlThread;
class SatelliteAudioThread;
struct EngineState;

namespace ToviNet
{
class ToviAudioServer;
class UdpSocket;
} // namespace ToviNet

constexpr double kSvrFallbackSampleRate = 48000.0;
constexpr int kSvrFallbackBlockSize = 128;
constexpr int kSvrSatControlStopWaitMs = 1000;
constexpr int kSvrSatAudioStopWaitMs = 2000;

// Switches the audio engine ("satellite mode") on and off. On builds, for one
// format and in this order, the engine's buffers, the strip renderer and its
// workers, every loaded plug-in prepared under its strip's lock, the 64
// channel streams and the engine clock thread, and last binds the UDP control
// socket (port 47400) and starts the control thread. Off tears them down in
// the reverse order and releases the plug-ins' audio resources, one thread
// per strip.
//
// The engine and the control socket have separate states: a switch-on whose
// control socket cannot be bound leaves the engine running without control
// (satellite mode off, engine running). A switch-off stops a running engine
// in either state, and a switch-on over a running engine stops it first, so
// at most one engine clock thread ever exists.
//
// Threads: setSatelliteMode from any thread (a switch-on in practice from the
// message thread); every switch, format change and the destructor hold one
// lock, so two never overlap. The steps it posts (status, bind failure,
// control-socket work) run on the message thread, and do nothing once the
// switch is gone.
class EngineSwitch
{
public:
    // The server core's window notices, called on the message thread.
    struct Notices
    {
        // After every switch, with whether satellite mode is on when the
        // step runs.
        std::function<void (bool satelliteMode)> statusUpdate;

        // After a switch-on whose control socket could not be bound.
        std::function<void()> bindFailed;
    };

    // Everything is owned by the server object and must outlive the switch.
    EngineSwitch (EngineState& engine, ToviNet::ToviAudioServer& audioServer, juce::KnownPluginList& catalogue,
                  SatControlHooks hooks, Notices notices);

    // Switches a running engine off, joining every thread it started.
    ~EngineSwitch();

    EngineSwitch (const EngineSwitch&) = delete;
    EngineSwitch& operator= (const EngineSwitch&) = delete;

    // On: builds the engine at the format and binds the control socket;
    // nothing while satellite mode is on, whatever the format. A format the
    // engine cannot render (block size outside 1 to 2048, rate not above 0)
    // is refused with an ERROR line and changes nothing. Off: tears down a
    // running engine; the format is ignored.
    void setSatelliteMode (bool on, double sampleRate, int blockSize);

    // Message thread (the start-up step and the server button's start): a
    // switch-on at the stored format, 48000 Hz and 128 frames standing in
    // for values that are not positive.
    void switchOnAtStoredFormat();

    // Message thread: the format a control datagram asked for. Nothing when
    // it is the current one (rates within 0.5 Hz count as equal); otherwise
    // logged, then applied as applyFormat does.
    void reconfigure (double sampleRate, int blockSize);

    // Message thread (also the server core's device-change handler): while
    // satellite mode is on, switches off, stores the format and switches on
    // at it; otherwise only stores it for the next switch-on. A format the
    // engine cannot render is refused with an ERROR line, changing nothing.
    void applyFormat (double sampleRate, int blockSize);

    // Any thread.
    bool isSatelliteMode() const noexcept { return satelliteMode_.load(); }
    bool isEngineRunning() const noexcept { return engineRunning_.load(); }

    // Any thread: wall-clock milliseconds of the last control datagram, 0
    // after each switch-off.
    int64_t lastControlRxMs() const noexcept { return control_.lastRxMs(); }

    // Message thread: the address of the last control datagram's sender.
    const juce::String& lastControlSender() const noexcept { return control_.lastSender(); }

private:
    struct Token
    {
    };

    void switchOn (double sampleRate, int blockSize);
    void switchOff();
    void prepareEngine (double sampleRate, int blockSize);
    void releaseStripsInParallel();
    void bindControlSocket();
    void applyFormatLocked (double sampleRate, int blockSize);
    void storeFormat (double sampleRate, int blockSize) noexcept;
    void post (std::function<void()> step) const;
    void postStatusUpdate() const;

    EngineState& engine_;
    ToviNet::ToviAudioServer& audioServer_;
    const Notices notices_;

    std::mutex switchLock_;
    std::atomic<bool> satelliteMode_ { false };
    std::atomic<bool> engineRunning_ { false };

    // Declared before the threads that use it, so that it is destroyed after them.
    SatControlHandler control_;

    std::unique_ptr<SatelliteAudioThread> satAudioThread_;
    std::unique_ptr<ToviNet::UdpSocket> satControlSocket_;
    std::unique_ptr<SatControlThread> satControlThread_;

    // Posted steps hold it weakly; it dies with the switch.
    std::shared_ptr<Token> alive_ = std::make_shared<Token>();
};

#pragma once

#include "diagnostics/AudioWorkerLoadSampler.h"
#include "net/UdpSocket.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

struct EngineState;

// What the control datagrams need of the server core; assigned by the owner
// before the engine is first switched on.
struct SatControlHooks
{
    // Control thread: the engine's load, 0 to 1, as the housekeeping tick
    // last derived it. Unset: 0.
    std::function<float()> dspLoad;

    // Control thread: one sample of the per-processor loads, taken under the
    // sampler's own lock; nothing when the server has no sampler. Unset:
    // nothing.
    std::function<std::optional<AudioWorkerLoadSampler::Loads>()> sampleWorkerLoads;
};

// Handles the datagrams of the engine's control socket: answers the plug-in
// list and statistics requests from the socket that received them, stores
// strip settings, and hands parameter changes, format changes and the
// record of the peer's address to the message thread. Nothing carries over
// from one datagram to the next but the time and address of the last one.
//
// Threads: handlePacket on the control thread only. The steps it posts run
// on the message thread. It takes no strip lock on the control thread:
// strip settings are single atomic values.
class SatControlHandler
{
public:
    // Any thread: queues a step for the message thread; the owner drops
    // the step when it is gone by the time the step would run.
    using Poster = std::function<void (std::function<void()> step)>;

    // Message thread: the format change a peer asked for, already checked.
    using Reconfigure = std::function<void (double sampleRate, int blockSize)>;

    SatControlHandler (EngineState& engine, juce::KnownPluginList& catalogue, SatControlHooks hooks,
                       Poster post, Reconfigure reconfigure);

    SatControlHandler (const SatControlHandler&) = delete;
    SatControlHandler& operator= (const SatControlHandler&) = delete;

    // Control thread: one datagram of at least one byte, with its sender.
    void handlePacket (ToviNet::UdpSocket& socket, const unsigned char* data, int size,
                       const juce::String& senderIp, int senderPort);

    // Message thread: sets a parameter of a hosted plug-in unless its strip
    // is busy, the slot is empty or the index is out of range, and marks the
    // slot for the next state capture.
    void applyParam (int stripIndex, int slot, int paramIndex, float value);

    // Any thread: monotonic milliseconds of the last datagram, so that its
    // age never follows the time of day; 0 after construction and after
    // each switch-off.
    int64_t lastRxMs() const noexcept { return satLastRxMs_.load(); }
    void clearLastRx() noexcept { satLastRxMs_.store (0); }

    // Message thread: the address (without port) of the last sender, kept
    // across switch-offs; empty before the first datagram.
    const juce::String& lastSender() const noexcept { return satLastSender_; }

private:
    void sendPluginList (ToviNet::UdpSocket& socket, const juce::String& senderIp, int senderPort);
    void sendStats (ToviNet::UdpSocket& socket, const juce::String& senderIp, int senderPort);
    void postParamSet (const unsigned char* data, int size);
    void postConfigSet (const unsigned char* data, int size);
    void applyStripSet (const unsigned char* data, int size);

    EngineState& engine_;
    juce::KnownPluginList& catalogue_;
    const SatControlHooks hooks_;
    const Poster post_;
    const Reconfigure reconfigure_;

    // Written by the control thread, cleared by the switch-off, read by the
    // housekeeping tick; no other data hangs on it.
    std::atomic<int64_t> satLastRxMs_ { 0 };
    juce::String satLastSender_;
};

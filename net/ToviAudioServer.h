#pragma once

#include "net/AudioChannelStream.h"
#include "net/AudioPacket.h"
#include "net/AudioPacketCounters.h"

#include <array>
#include <atomic>
#include <memory>

namespace ToviNet
{

// The audio stream server: one AudioChannelStream per channel 1 to 64, each
// created by the first openChannel of its channel and kept, started or
// stopped, until the server is destroyed. Its packet counters
// (AudioPacketCounters) are summed over all streams.
//
// Threads: prepare, openChannel and stop on the thread that switches the
// engine or the server (the message thread, or the server button's stop
// thread), never two at once. getStream, isRunning, getActiveChannelCount and
// the counters from any thread, the engine clock thread included.
class ToviAudioServer : public AudioPacketCounters
{
public:
    static constexpr int kNumChannels = 64;
    static_assert (kNetAudioBasePort + kNumChannels <= kNetFixedPortsLast);

    ToviAudioServer() = default;
    ~ToviAudioServer();

    ToviAudioServer (const ToviAudioServer&) = delete;
    ToviAudioServer& operator= (const ToviAudioServer&) = delete;

    // Stores the engine format for streams created from now on, gives every
    // existing stream the default jitter depth and reorder window of that
    // block size and restarts its priming, and marks the server running.
    void prepare (int sampleRate, int blockSize);

    // Creates channel's stream if needed and starts it unless it runs. A
    // port that cannot be bound leaves that channel waiting until its
    // receive thread can bind it (logged by the stream). Channel 1 to 64;
    // returns whether the stream runs.
    bool openChannel (int channel);

    // Marks the server not running and stops every existing stream; the
    // stream objects stay.
    void stop();

    bool isRunning() const noexcept;
    int getActiveChannelCount() const noexcept;

    // The stream of channel 1 to 64, or nullptr while it was never opened.
    // A stream, once published here, lives as long as the server.
    AudioChannelStream* getStream (int channel) const noexcept;

private:
    std::atomic<bool> running_ { false };
    // Written by prepare, read by openChannel: the same thread.
    int sampleRate_ = 48000;
    int blockSize_ = 128;

    std::array<std::unique_ptr<AudioChannelStream>, kNumChannels> streams_;
    // The same streams for the engine clock thread, which may look while a
    // later switch-on creates one.
    std::array<std::atomic<AudioChannelStream*>, kNumChannels> published_ {};
};

} // namespace ToviNet

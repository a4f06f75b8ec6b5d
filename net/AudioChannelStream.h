#pragma once

#include "net/AudioPacketCounters.h"
#include "net/LearnedPeer.h"
#include "net/PacketSendQueue.h"
#include "net/StereoRing.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace ToviNet
{

class AudioReceiveThread;
class AudioSendThread;
class UdpSocket;

// One channel's UDP audio stream on port 47100 + channel: a receive thread
// that appends each datagram's samples to the channel's ring and learns the
// sender as the reply address, and a send thread that sends the return
// packets the engine clock thread queues.
//
// Threads: start and stop on the thread that switches the engine or the
// server (never two at once); pullBlock and queueReturnPacket on the engine
// clock thread only; receiveDatagram on the receive thread only. The engine
// may keep calling pullBlock and queueReturnPacket while the stream stops or
// starts: they see a stopped stream through isStarted and do nothing.
class alignas (64) AudioChannelStream
{
public:
    enum class ReturnPacket
    {
        queued,
        notStarted,
        noPeer,
        queueFull,      // counted in sendDropCount
        peerRewritten   // the receive thread was replacing the peer; not counted
    };

    // How long the receive thread waits between two binds of a taken port.
    static constexpr int kBindRetryMs = 500;

    // Message thread: a stream that is not yet started. The jitter depth and
    // reorder window follow from the block size.
    AudioChannelStream (uint32_t channel, uint32_t sampleRate, int blockSize, AudioPacketCounters& counters);
    ~AudioChannelStream();

    AudioChannelStream (const AudioChannelStream&) = delete;
    AudioChannelStream& operator= (const AudioChannelStream&) = delete;

    // Binds the port and starts both threads; nothing when already started
    // or waiting for its port. On a failed bind writes the ERROR line, says
    // in the server log that the port is taken and starts the threads all
    // the same: the receive thread binds the port once it is free, and only
    // then is the stream started. Returns whether the stream runs.
    bool start();

    // Ends both threads, closes the sockets, forgets the peer and empties
    // the ring and the queue. Safe on a stopped stream.
    void stop();

    // Any thread: both threads run and the port is bound.
    bool isStarted() const noexcept;

    // Any thread: the threads run, but another socket holds the port.
    bool isWaitingForPort() const noexcept;

    // Receive thread only, while the stream waits for its port: binds it if
    // it has come free, and then starts serving. Returns whether it did.
    bool retryBind();

    // Any thread: sets the depth (at most what the ring holds less one
    // block) and the reorder window and restarts priming.
    void setJitterBuffering (uint32_t depthFrames, uint32_t reorderWindow) noexcept;

    // Engine clock thread only; no allocation, no lock, no wait. Pulls one
    // block of numFrames (1 to 2048) into left and right: silence while the
    // ring primes, runs dry or was overtaken. Returns false, touching
    // nothing, while the stream is stopped.
    bool pullBlock (float* left, float* right, int numFrames) noexcept;

    // Engine clock thread only; no allocation, no wait. Queues one return
    // packet of the first min(numFrames, 1024) frames for the learnt peer.
    // The only lock is the send event's, taken for an instant when the queue
    // was empty and the send thread must be woken.
    ReturnPacket queueReturnPacket (const float* left, const float* right, int numFrames) noexcept;

    // Any thread: copies the learnt reply address; false when none is known
    // or when it was being rewritten.
    bool copyPeer (char (&address)[LearnedPeer::kAddressBytes], uint32_t& port) const noexcept;

    // Receive thread only: validates the datagram as a whole, then learns the
    // peer, counts it, applies the sequence rule and appends its frames.
    void receiveDatagram (const unsigned char* datagram, size_t bytes, const char* senderAddress, uint32_t senderPort) noexcept;

    static uint32_t defaultJitterDepth (int blockSize) noexcept;
    static uint32_t defaultReorderWindow (uint32_t depthFrames, int blockSize) noexcept;

    const uint32_t channel;
    const uint32_t sampleRate;  // written into every packet the stream sends
    const int blockSize;        // the block size the stream was created with

    // Frames to buffer before playing after a (re)prime. Written by the
    // message thread, read by the engine clock thread at its next block.
    std::atomic<uint32_t> jitterDepthFrames;
    // How far behind the expected sequence a packet still counts as
    // reordered. Written by the message thread, read by the receive thread.
    std::atomic<uint32_t> reorderWindowPackets;
    // While set, pullBlock plays silence until jitterDepthFrames are
    // buffered. Written by the message thread and the engine clock thread;
    // the last store wins.
    std::atomic<bool> priming { true };
    // Blocks in which pullBlock found the ring empty.
    std::atomic<uint32_t> underruns { 0 };

private:
    enum class State
    {
        stopped,
        waitingForPort,
        started
    };

    int port() const noexcept;
    void countSequence (uint32_t sequence) noexcept;

    AudioPacketCounters& counters_;
    StereoRing ring_;
    LearnedPeer peer_;
    PacketSendQueue sendQueue_;
    juce::WaitableEvent sendEvent_;
    uint32_t lastSeq_ = 0;  // receive thread only
    std::atomic<State> state_ { State::stopped };

    std::unique_ptr<UdpSocket> recvSocket_;
    std::unique_ptr<UdpSocket> sendSocket_;
    std::unique_ptr<AudioReceiveThread> receiveThread_;
    std::unique_ptr<AudioSendThread> sendThread_;
};

} // namespace ToviNet

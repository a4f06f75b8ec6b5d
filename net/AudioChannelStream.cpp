#include "net/AudioChannelStream.h"

#include "diagnostics/ServerLog.h"
#include "net/AudioPacket.h"
#include "net/AudioReceiveThread.h"
#include "net/AudioSendThread.h"
#include "net/UdpSocket.h"
#include "platform/ThreadLauncher.h"

#include <algorithm>
#include <cstring>

namespace ToviNet
{

namespace
{
constexpr int kSendStopWaitMs = 200;
constexpr int kReceiveStopWaitMs = 300;

constexpr uint32_t kMinJitterDepthFrames = 256;
constexpr uint32_t kMinReorderWindowPackets = 8;
constexpr int32_t kMaxSequenceGap = 1000;

void clear (float* left, float* right, int from, int to) noexcept
{
    std::fill (left + from, left + to, 0.0f);
    std::fill (right + from, right + to, 0.0f);
}

// Ends a thread and deletes it. A thread still running after the bounded
// wait (a loaded machine may not run it for a while) is reported and then
// waited for: its object must outlive its run(), and a thread is never killed.
template <typename ThreadType>
void endThread (std::unique_ptr<ThreadType>& thread, int waitMs)
{
    if (thread == nullptr)
        return;

    thread->signalThreadShouldExit();

    if (! thread->waitForThreadToExit (waitMs))
        toviServerLog ("[stream] " + thread->getThreadName() + " still running " + juce::String (waitMs)
                       + " ms after the stop; waiting for it to end");

    thread.reset();
}
} // namespace

uint32_t AudioChannelStream::defaultJitterDepth (int blockSizeToUse) noexcept
{
    return std::max<uint32_t> (kMinJitterDepthFrames, 2u * static_cast<uint32_t> (std::max (blockSizeToUse, 0)));
}

uint32_t AudioChannelStream::defaultReorderWindow (uint32_t depthFrames, int blockSizeToUse) noexcept
{
    return std::max<uint32_t> (kMinReorderWindowPackets, depthFrames / static_cast<uint32_t> (std::max (blockSizeToUse, 1)));
}

AudioChannelStream::AudioChannelStream (uint32_t channelNumber, uint32_t sampleRateToUse, int blockSizeToUse, AudioPacketCounters& counters)
    : channel (channelNumber),
      sampleRate (sampleRateToUse),
      blockSize (blockSizeToUse),
      jitterDepthFrames (defaultJitterDepth (blockSizeToUse)),
      reorderWindowPackets (defaultReorderWindow (defaultJitterDepth (blockSizeToUse), blockSizeToUse)),
      counters_ (counters),
      sendEvent_ (false)
{
}

AudioChannelStream::~AudioChannelStream()
{
    stop();
}

bool AudioChannelStream::start()
{
    if (receiveThread_ != nullptr)
        return isStarted();

    auto receiveSocket = std::make_unique<UdpSocket>();
    const bool bound = receiveSocket->bindToAllInterfaces (port());

    if (! bound)
    {
        juce::Logger::writeToLog ("ERROR: ToviAudioServer failed to bind ch" + juce::String (channel)
                                  + " port " + juce::String (port()));
        toviServerLog ("[stream] ch" + juce::String (channel) + ": port " + juce::String (port())
                       + " is taken; binding it again every " + juce::String (kBindRetryMs) + " ms");
    }

    // The return packets leave from a port outside the server's fixed ones:
    // the system's choice could be the port of a channel not yet bound.
    auto returnSocket = std::make_unique<UdpSocket>();

    if (! returnSocket->bindOutside (kNetFixedPortsFirst, kNetFixedPortsLast))
        toviServerLog ("[stream] ch" + juce::String (channel) + ": no port for the return packets; none is sent");

    recvSocket_ = std::move (receiveSocket);
    sendSocket_ = std::move (returnSocket);
    receiveThread_ = std::make_unique<AudioReceiveThread> (*this, *recvSocket_);
    sendThread_ = std::make_unique<AudioSendThread> (channel, sendQueue_, sendEvent_, *sendSocket_);

    // Before the receive thread runs, which may bind the port from then on.
    if (! bound)
        state_.store (State::waitingForPort, std::memory_order_release);

    using tovi::platform::ThreadClass;
    if (! tovi::platform::startThread (*receiveThread_, ThreadClass::highest)
        || ! tovi::platform::startThread (*sendThread_, ThreadClass::high))
    {
        juce::Logger::writeToLog ("ERROR: ToviAudioServer failed to start the threads of ch" + juce::String (channel));
        stop();
        return false;
    }

    if (! bound)
        return false;

    // Release: whoever sees the stream started sees it fully built.
    state_.store (State::started, std::memory_order_release);
    return true;
}

bool AudioChannelStream::retryBind()
{
    if (! recvSocket_->bindToAllInterfaces (port()))
        return false;

    // A stop that began meanwhile wins: the stream stays stopped.
    auto waiting = State::waitingForPort;
    if (! state_.compare_exchange_strong (waiting, State::started, std::memory_order_acq_rel))
        return false;

    toviServerLog ("[stream] ch" + juce::String (channel) + ": port " + juce::String (port()) + " bound on a retry");
    return true;
}

void AudioChannelStream::stop()
{
    // Cleared first: the engine clock thread stops using the stream at its
    // next block, and a receive thread waiting for the port can no longer
    // start it.
    state_.store (State::stopped, std::memory_order_release);

    if (sendThread_ != nullptr)
    {
        // Woken at once rather than at the end of its wait on the empty queue.
        sendThread_->signalThreadShouldExit();
        sendEvent_.signal();
    }

    endThread (sendThread_, kSendStopWaitMs);

    if (receiveThread_ != nullptr)
    {
        // Otherwise it would notice only when its wait for a datagram ends,
        // and stopping all 64 streams one after the other would take seconds.
        receiveThread_->signalThreadShouldExit();
        recvSocket_->interruptWaits();
        receiveThread_->notify();
    }

    endThread (receiveThread_, kReceiveStopWaitMs);

    recvSocket_.reset();
    sendSocket_.reset();

    peer_.forget();
    ring_.reset();
    priming.store (true, std::memory_order_relaxed);
    sendQueue_.reset();
}

bool AudioChannelStream::isStarted() const noexcept
{
    return state_.load (std::memory_order_acquire) == State::started;
}

bool AudioChannelStream::isWaitingForPort() const noexcept
{
    return state_.load (std::memory_order_acquire) == State::waitingForPort;
}

int AudioChannelStream::port() const noexcept
{
    return kNetAudioBasePort + static_cast<int> (channel);
}

void AudioChannelStream::setJitterBuffering (uint32_t depthFrames, uint32_t reorderWindow) noexcept
{
    // The ring holds 8192 frames: a deeper depth would keep the stream
    // priming, silent, for good. One block of room stays for the arrivals.
    const auto ringLimit = kNetAudioRingFrames - static_cast<uint32_t> (std::clamp (blockSize, 0, static_cast<int> (kNetAudioRingFrames / 2)));

    // Relaxed: each reader takes the newest value at its next block or
    // packet; no other data hangs on them.
    jitterDepthFrames.store (std::min (depthFrames, ringLimit), std::memory_order_relaxed);
    reorderWindowPackets.store (reorderWindow, std::memory_order_relaxed);
    priming.store (true, std::memory_order_relaxed);
}

bool AudioChannelStream::pullBlock (float* left, float* right, int numFrames) noexcept
{
    if (! isStarted())
        return false;

    numFrames = std::max (numFrames, 0);

    if (peer_.takeChanged())
    {
        // Another sender's stream: its timing starts afresh.
        ring_.discardAll();
        priming.store (true, std::memory_order_relaxed);
    }

    ring_.skip (ring_.takeOverflow());
    const int32_t available = ring_.available();

    if (available < 0)
    {
        ring_.skipToEnd();
        clear (left, right, 0, numFrames);
        return true;
    }

    if (priming.load (std::memory_order_relaxed))
    {
        if (static_cast<uint32_t> (available) < jitterDepthFrames.load (std::memory_order_relaxed))
        {
            clear (left, right, 0, numFrames);
            return true;
        }

        priming.store (false, std::memory_order_relaxed);
    }

    if (available == 0)
    {
        underruns.fetch_add (1, std::memory_order_relaxed);
        priming.store (true, std::memory_order_relaxed);
        clear (left, right, 0, numFrames);
        return true;
    }

    const int frames = std::min (numFrames, static_cast<int> (available));
    ring_.read (left, right, static_cast<uint32_t> (frames));
    clear (left, right, frames, numFrames);
    return true;
}

AudioChannelStream::ReturnPacket AudioChannelStream::queueReturnPacket (const float* left, const float* right, int numFrames) noexcept
{
    if (! isStarted())
        return ReturnPacket::notStarted;

    if (! peer_.isKnown())
        return ReturnPacket::noPeer;

    auto* slot = sendQueue_.slotToFill();

    if (slot == nullptr)
    {
        counters_.sendDropCount.fetch_add (1, std::memory_order_relaxed);
        return ReturnPacket::queueFull;
    }

    const auto frames = static_cast<uint32_t> (std::clamp (numFrames, 0, static_cast<int> (kNetAudioMaxFrames)));
    writeServerAudioHeader (slot->packet, channel, sampleRate, frames);

    auto* samples = slot->packet + kNetWireHeaderSize;
    for (uint32_t k = 0; k < frames; ++k)
    {
        std::memcpy (samples + k * kNetAudioFrameBytes, left + k, sizeof (float));
        std::memcpy (samples + k * kNetAudioFrameBytes + sizeof (float), right + k, sizeof (float));
    }

    if (! peer_.copy (slot->destIp, slot->destPort))
        return ReturnPacket::peerRewritten;

    if (sendQueue_.publish())
        sendEvent_.signal();

    return ReturnPacket::queued;
}

bool AudioChannelStream::copyPeer (char (&address)[LearnedPeer::kAddressBytes], uint32_t& port) const noexcept
{
    return peer_.copy (address, port);
}

void AudioChannelStream::receiveDatagram (const unsigned char* datagram, size_t bytes, const char* senderAddress, uint32_t senderPort) noexcept
{
    AudioPacketHeader header;
    const int frames = acceptedAudioFrames (datagram, bytes, header);

    if (frames < 0)
        return;

    peer_.learn (senderAddress, senderPort);
    counters_.rxCount.fetch_add (1, std::memory_order_relaxed);
    countSequence (header.sequence);

    if (frames == 0)
        return;

    if (ring_.append (datagram + kNetWireHeaderSize, static_cast<uint32_t> (frames)) > 0)
        counters_.capDropCount.fetch_add (1, std::memory_order_relaxed);
}

void AudioChannelStream::countSequence (uint32_t sequence) noexcept
{
    const uint32_t expected = lastSeq_ + 1;
    const auto ahead = static_cast<int64_t> (static_cast<int32_t> (sequence - expected));
    lastSeq_ = sequence;

    // Nothing to compare with while the last sequence is 0 (the first packet,
    // or a sender that numbers nothing and always sends 0) or all ones.
    if (expected < 2 || ahead == 0)
        return;

    if (ahead > 0)
    {
        (ahead <= kMaxSequenceGap ? counters_.gapCount : counters_.lateDiscardCount).fetch_add (1, std::memory_order_relaxed);
        return;
    }

    const auto window = std::min<int64_t> (reorderWindowPackets.load (std::memory_order_relaxed), kMaxSequenceGap);
    (-ahead <= window ? counters_.reorderCount : counters_.lateDiscardCount).fetch_add (1, std::memory_order_relaxed);
}

} // namespace ToviNet

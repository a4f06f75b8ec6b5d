/*
 * Owns one lazily created stream per channel and mirrors each one in an atomic pointer, so other
 * threads can look streams up without touching the owning unique_ptr array. openChannel creates
 * and starts streams, prepare reconfigures them, stop halts but keeps them, and only the
 * destructor frees them.
 */
#include "net/ToviAudioServer.h"

#include <algorithm>

namespace ToviNet
{

ToviAudioServer::~ToviAudioServer()
{
    stop();

    for (int index = kNumChannels - 1; index >= 0; --index)
    {
        // The published pointer is cleared before the stream is freed, so a later getStream
        // returns nullptr rather than a freed object.
        published_[static_cast<size_t> (index)].store (nullptr, std::memory_order_release);
        streams_[static_cast<size_t> (index)].reset();
    }
}

void ToviAudioServer::prepare (int sampleRate, int blockSize)
{
    sampleRate_ = sampleRate;
    blockSize_ = blockSize;

    // Computed once from the block size for the existing streams; a stream created later takes
    // blockSize_ in its constructor.
    const auto depth = AudioChannelStream::defaultJitterDepth (blockSize);
    const auto window = AudioChannelStream::defaultReorderWindow (depth, blockSize);

    for (auto& stream : streams_)
        if (stream != nullptr)
            stream->setJitterBuffering (depth, window);

    // Set only after every existing stream has its new buffering.
    running_.store (true, std::memory_order_release);
}

bool ToviAudioServer::openChannel (int channel)
{
    if (channel < 1 || channel > kNumChannels)
        return false;

    const auto index = static_cast<size_t> (channel - 1);
    auto& stream = streams_[index];

    if (stream == nullptr)
    {
        // std::max turns a negative rate into 0 before the unsigned cast, which would otherwise
        // turn -1 into 4294967295.
        stream = std::make_unique<AudioChannelStream> (static_cast<uint32_t> (channel),
                                                       static_cast<uint32_t> (std::max (sampleRate_, 0)),
                                                       blockSize_, *this);
        // Release: a reader of the pointer sees the constructed stream.
        published_[index].store (stream.get(), std::memory_order_release);
    }

    // Reached by new and existing streams alike, so reopening a stopped channel restarts it.
    return stream->start();
}

void ToviAudioServer::stop()
{
    running_.store (false, std::memory_order_release);

    for (auto& stream : streams_)
        if (stream != nullptr)
            stream->stop();
}

bool ToviAudioServer::isRunning() const noexcept
{
    return running_.load (std::memory_order_acquire);
}

int ToviAudioServer::getActiveChannelCount() const noexcept
{
    int count = 0;

    // Counts only streams that are both published and started; stopped streams stay published.
    for (const auto& published : published_)
        if (const auto* stream = published.load (std::memory_order_acquire); stream != nullptr && stream->isStarted())
            ++count;

    return count;
}

AudioChannelStream* ToviAudioServer::getStream (int channel) const noexcept
{
    if (channel < 1 || channel > kNumChannels)
        return nullptr;

    return published_[static_cast<size_t> (channel - 1)].load (std::memory_order_acquire);
}

} // namespace ToviNet

/*
 * Implements the per-connection writer. post() appends frames under mutex_ and counts their bytes
 * in backlogBytes_. run() copies out the front frame, writes it with the lock released, then
 * removes it and wakes waiting posters. stop() and drop() both set ended_ and empty the queue;
 * drop() also closes the socket and reports its reason.
 */
#include "net/ClientWriter.h"

#include "platform/ThreadLauncher.h"

namespace ToviNet
{

ClientWriter::ClientWriter (std::shared_ptr<ClientSocket> socket, int clientId, size_t backlogLimitBytes,
                            int stallLimitMs, DropReport onDropped)
    : juce::Thread ("ToviCmd_Tx" + juce::String (clientId)),
      socket_ (std::move (socket)),
      backlogLimitBytes_ (backlogLimitBytes),
      stallLimitMs_ (stallLimitMs),
      onDropped_ (std::move (onDropped))
{
}

ClientWriter::~ClientWriter()
{
    stop();
    waitForThreadToExit (-1);
}

bool ClientWriter::start()
{
    return tovi::platform::startThread (*this, tovi::platform::ThreadClass::background);
}

bool ClientWriter::post (OutgoingFrame frame, Admission admission)
{
    // A sender that waits fills the queue only up to half the limit, so that
    // what others send meanwhile (the mixer state, meters) still fits.
    const auto limit = admission == Admission::waitForRoom ? backlogLimitBytes_ / 2 : backlogLimitBytes_;
    std::unique_lock lock (mutex_);

    for (;;)
    {
        if (ended_ || ! socket_->isConnected())
            return false;

        // With a limit of 1000 bytes, 900 queued and a 200-byte frame does not fit, but any frame
        // enters an empty queue.
        if (queue_.empty() || backlogBytes_ + frame->size() <= limit)
        {
            backlogBytes_ += frame->size();
            queue_.push_back (std::move (frame));
            changed_.notify_all();
            return true;
        }

        if (admission == Admission::dropOnOverflow)
        {
            // Unlocked first: drop() takes mutex_ itself and runs onDropped_ on this caller's
            // thread.
            lock.unlock();
            drop ("send backlog over " + juce::String (backlogLimitBytes_) + " bytes");
            return false;
        }

        // The writer ends this wait: it makes room, or it drops a client
        // that took nothing for the stall limit.
        changed_.wait (lock);
    }
}

void ClientWriter::stop()
{
    {
        const std::lock_guard lock (mutex_);
        ended_ = true;
        queue_.clear();
        backlogBytes_ = 0;
    }

    changed_.notify_all();
}

void ClientWriter::drop (const juce::String& reason)
{
    bool first = false;

    {
        const std::lock_guard lock (mutex_);
        first = ! ended_;
        ended_ = true;
        queue_.clear();
        backlogBytes_ = 0;
    }

    changed_.notify_all();
    socket_->close();

    // Only the call that moved ended_ from false reports. A stall seen by run() and an overflow
    // seen by post() give one report, and an earlier stop() gives none.
    if (first && onDropped_)
        onDropped_ (reason);
}

void ClientWriter::run()
{
    for (;;)
    {
        OutgoingFrame frame;

        {
            std::unique_lock lock (mutex_);
            changed_.wait (lock, [this] { return ended_ || ! queue_.empty(); });

            if (ended_)
                return;

            frame = queue_.front(); // stays queued, and counted, until it is written
        }

        const auto outcome = socket_->writeAll (frame->data(), frame->size(), stallLimitMs_);

        if (outcome == ClientSocket::WriteOutcome::stalled)
        {
            drop ("took no bytes for " + juce::String (stallLimitMs_) + " ms");
            return;
        }

        if (outcome == ClientSocket::WriteOutcome::failed)
        {
            // No report here: writeAll has already closed the socket.
            stop();
            return;
        }

        {
            const std::lock_guard lock (mutex_);

            // stop() or drop() may have emptied the queue during the write. The frame is removed
            // only if it is still at the front, so backlogBytes_ is never reduced twice.
            if (! queue_.empty() && queue_.front() == frame)
            {
                queue_.pop_front();
                backlogBytes_ -= frame->size();
            }
        }

        changed_.notify_all();
    }
}

} // namespace ToviNet

#pragma once

#include "net/ClientSocket.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ToviNet
{

// One frame as it travels, header and payload in one block. Immutable once
// built, so a broadcast builds it once and queues it for every recipient.
using OutgoingFrame = std::shared_ptr<const std::vector<uint8_t>>;

// The outgoing side of one command connection: a bounded queue of whole
// frames and a thread ("ToviCmd_Tx<id>") that writes them, so that a client
// that stops reading holds up nobody but itself.
//
// Threads: post() from any thread, push side of the queue; the writer thread
// pops. post() with Admission::dropOnOverflow never waits. With
// Admission::waitForRoom it waits while the queue is full, for as long as
// the client keeps taking bytes: a client that takes none for the stall
// limit is dropped, which also ends the wait.
//
// A dropped connection is closed (its reader wakes and removes the client)
// and reported once through onDropped, on the thread that found the cause.
class ClientWriter : private juce::Thread
{
public:
    // Whether the client would have to be dropped, and why.
    using DropReport = std::function<void (const juce::String& reason)>;

    ClientWriter (std::shared_ptr<ClientSocket> socket, int clientId, size_t backlogLimitBytes, int stallLimitMs,
                  DropReport onDropped);

    // Stops the thread and waits for it: close the socket first, so that a
    // write in progress gives up at once.
    ~ClientWriter() override;

    bool start();

    enum class Admission
    {
        dropOnOverflow,
        waitForRoom
    };

    // Queues a whole frame. A frame always fits into an empty queue, however
    // large; otherwise the queued bytes may not pass the backlog limit, or
    // half of it for a sender that waits for room.
    // False when the frame was not queued (the connection is closed or was
    // dropped for it).
    bool post (OutgoingFrame frame, Admission admission);

    // Wakes the thread and makes it end; queued frames are discarded. Any
    // thread; idempotent.
    void stop();

private:
    void run() override;
    void drop (const juce::String& reason);

    const std::shared_ptr<ClientSocket> socket_;
    const size_t backlogLimitBytes_;
    const int stallLimitMs_;
    const DropReport onDropped_;

    std::mutex mutex_;
    std::condition_variable changed_; // a frame queued, a frame written, or the end
    std::deque<OutgoingFrame> queue_;
    size_t backlogBytes_ = 0; // queued frames and the one being written
    bool ended_ = false;

    JUCE_DECLARE_NON_COPYABLE (ClientWriter)
};

} // namespace ToviNet

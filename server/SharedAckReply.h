#pragma once

#include "server/ClientRequestChecks.h"

#include <mutex>

// The PluginLoadAck of a request whose work a client handler thread posts to
// the message thread and waits for: the work sets it, while the handler may
// be giving up on it. Until the work sets it, it says that the work was not
// carried out: the server object went, or the message loop ended, before the
// work could run (both happen only at shut-down), and the work was dropped.
// Any thread.
class SharedAckReply
{
public:
    static constexpr const char* kNotCarriedOutText = "Not carried out: the server is stopping";

    SharedAckReply (uint32_t channel, uint32_t slot) : reply (ackRefusal (channel, slot, kNotCarriedOutText)) {}

    SharedAckReply (const SharedAckReply&) = delete;
    SharedAckReply& operator= (const SharedAckReply&) = delete;

    void set (const ToviNet::PluginLoadAckPayload& value)
    {
        const std::lock_guard guard (lock);
        reply = value;
    }

    // The reply for the client: as set, or a failure with timedOutText when
    // the wait ended before the work did.
    ToviNet::PluginLoadAckPayload takeOrTimeOut (bool finished, const char* timedOutText)
    {
        const std::lock_guard guard (lock);

        if (! finished)
        {
            reply.success = 0;
            reply.errorMessage = timedOutText;
        }

        return reply;
    }

private:
    std::mutex lock; // guards reply
    ToviNet::PluginLoadAckPayload reply;
};

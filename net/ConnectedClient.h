#pragma once

#include "net/ClientSocket.h"
#include "net/ClientWriter.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace ToviNet
{

// One accepted command connection, as kept in the command server's client
// table and handed to the server core when a client greets or leaves.
// Guarded by the command server's client lock while it is in the table.
struct ConnectedClient
{
    // Shared with the connection's handler thread, which may still be
    // reading from it after the client has been removed from the table.
    std::shared_ptr<ClientSocket> socket;

    // The connection's outgoing queue; shared with the command server's
    // published recipients and with senders for the length of one send.
    std::shared_ptr<ClientWriter> writer;

    // Never reused by another connection of the server; replies carry it.
    uint64_t serial = 0;

    juce::String ipAddress;   // the peer's dotted IPv4 address
    int port = 0;             // the listener's port, not the peer's
    juce::String clientName;  // from Hello; empty before it
    // Monotonic milliseconds (platform::monotonicMillis), so that a change
    // of the time of day never makes a client look silent.
    int64_t acceptedMs = 0;     // the accept
    int64_t lastActivityMs = 0; // the accept, the accepted Hello, the last Heartbeat, moved on
                                // by the time its commands took to handle
    // When the command being handled for the client began; 0 while none is.
    // Heartbeats wait unread behind it, so that time is not silence.
    int64_t handlingSinceMs = 0;
    bool helloReceived = false;
};

} // namespace ToviNet

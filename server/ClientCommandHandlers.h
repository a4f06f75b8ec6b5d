#pragma once

class ServerMainComponent;

// Fills the command server's slots for the plug-in loads, parameters,
// presets and states, plug-in moves and copies, channel moves and swaps, the
// strip settings and the mixer state, the client sessions and the server
// control requests with handlers bound to the server object's parts. Message thread,
// from every server start (through registerNetworkCallbacks).
void installClientCommandHandlers (ServerMainComponent& server);

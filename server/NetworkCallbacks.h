#pragma once

class ServerMainComponent;

// Fills the command server's callback slots with the server's handlers, each
// a closure that holds the server object; whatever a slot held before is
// replaced. The slots are never emptied by a stop, so a handler must not
// assume that the server runs. Message thread, from every server start.
void registerNetworkCallbacks (ServerMainComponent& server);

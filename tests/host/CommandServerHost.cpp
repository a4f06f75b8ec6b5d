// A small program that runs the command server on port 47200 with canned
// handlers, for the black-box tests. It prints "READY" once it listens,
// "CONNECTED <name>" and "DISCONNECTED <name>" for the server's
// notifications, and stops the server and prints "STOPPED" when its
// standard input closes.
//
// SIGPIPE keeps its default action on purpose: a write to a connection that
// the peer has reset must not end the process.

#include "net/ToviCommandServer.h"

#include <iostream>
#include <mutex>
#include <string>

namespace
{
    std::mutex outputLock;

    void say (const std::string& line)
    {
        const std::lock_guard lock (outputLock);
        std::cout << line << std::endl;
    }
}

int main()
{
    ToviNet::ToviCommandServer server;

    server.onClientConnected = [] (const ToviNet::ConnectedClient& client)
    {
        say ("CONNECTED " + client.clientName.toStdString());
    };

    server.onClientDisconnected = [] (const ToviNet::ConnectedClient& client)
    {
        say ("DISCONNECTED " + client.clientName.toStdString());
    };

    server.onSessionInfoRequest = []
    {
        ToviNet::SessionInfoPayload info;
        info.sampleRate = 48000;
        info.blockSize = 96;
        info.cpuLoad = 0.5f;
        info.bufferMs = 2.0f;
        info.serverName = "tovi-host";
        info.schemaVersion = 1;
        info.wireHeaderSize = 40;
        return info;
    };

    server.onMixerStateRequest = []
    {
        ToviNet::MixerStatePayload state;
        state.numChannels = 64;
        state.sampleRate = 48000;
        state.blockSize = 96;
        return state;
    };

    // No catalogue: every request is answered with the empty 3.6 MB list.
    server.onPluginListRequest = [] { return std::unique_ptr<ToviNet::PluginListPayload>(); };

    if (! server.start (ToviNet::kNetCommandPort))
        return 1;

    say ("READY");

    for (std::string line; std::getline (std::cin, line);)
    {
    }

    server.stopServer();
    say ("STOPPED");
    return 0;
}

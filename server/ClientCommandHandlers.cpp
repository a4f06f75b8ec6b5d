/*
 * Connects every client command slot of the command server to its handler family. Each family is
 * installed with references into the server object and with a poster that routes work to the
 * message thread through that object. The lambdas here capture the server by reference and read
 * its parts at the moment of each request.
 */
#include "server/ClientCommandHandlers.h"

#include "server/ChannelReorderHandlers.h"
#include "server/ChannelSettingsHandlers.h"
#include "server/MixerStateReport.h"
#include "server/PluginListHandlers.h"
#include "server/PluginLoadHandlers.h"
#include "server/PluginMoveCopyHandlers.h"
#include "server/PluginParameterHandlers.h"
#include "server/ServerControlHandlers.h"
#include "server/ServerMainComponent.h"
#include "server/SessionHandlers.h"

namespace
{

// Work handed to the message thread through the server object, which drops
// it unrun (destroying it there) once the object is gone.
PostToMessageThread postThrough (ServerMainComponent& server)
{
    // Captures the server by reference; each job is moved into a wrapper that ignores the server
    // reference it is later handed.
    return [&server] (std::function<void()> work)
    {
        server.postToMessageThread ([work = std::move (work)] (ServerMainComponent&) { work(); });
    };
}

} // namespace

void installClientCommandHandlers (ServerMainComponent& server)
{
    auto& commandServer = server.commandServer();
    auto& engine = server.engineState();

    ChannelSettingsHandlers::install (commandServer, engine);

    commandServer.onMixerStateRequest = [&server]
    {
        // Goes through the server on each request rather than capturing the engine and load, so
        // the report uses whatever the server returns at that moment.
        return MixerStateReport::build (server.engineState(), server.dspLoad());
    };

    // Every family gets its own poster from postThrough; the posters share nothing but the server
    // reference.
    PluginLoadHandlers::install (commandServer, { engine, server.knownPluginList(), server.formatManager(),
                                                  postThrough (server) });

    PluginParameterHandlers::install (commandServer, { engine, commandServer, postThrough (server) });
    PluginMoveCopyHandlers::install (commandServer, { engine, server.formatManager(), postThrough (server) });
    ChannelReorderHandlers::install (commandServer, engine, server.reorderState(), postThrough (server));

    // The DSP load, start, stop, state and scan actions are passed as lambdas over the server, so
    // each call reaches the server object at request time.
    SessionHandlers::install ({ engine, commandServer, [&server] { return server.dspLoad(); }, server.liveMode(),
                                server.tcpAudioTargetLock(), server.tcpAudioTarget(), server.controls().clientsLabel,
                                server.clientDialogs(), postThrough (server) });

    ServerControlHandlers::install ({ commandServer, server.audioServer(), engine, server.engineSwitch(),
                                      server.liveMode(),
                                      [&server] { server.startServer(); },
                                      [&server] { server.stopServer(); },
                                      [&server] { return server.serverState(); },
                                      [&server] (const ScanCoordinator::Client& client) { server.scans().scanForPluginsRemote (client); },
                                      postThrough (server) });

    PluginListHandlers::install ({ commandServer, server.knownPluginList(),
                                   [&server] (const ScanCoordinator::Client& client) { server.scans().scanForPluginsRemote (client); },
                                   postThrough (server) });
}

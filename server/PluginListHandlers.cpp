/*
 * Installs the plug-in list and remote rescan handlers into the command server. Both closures
 * share one heap copy of the services, so the catalogue reference and the message-thread poster
 * stay reachable for as long as either slot keeps its handler.
 */
#include "server/PluginListHandlers.h"

#include "diagnostics/ServerLog.h"
#include "net/ToviCommandServer.h"
#include "server/PluginListRecord.h"

void PluginListHandlers::install (Services services)
{
    // The reference is taken before the move; the field is a reference, so the moved-from Services
    // still names the same command server.
    auto& commandServer = services.commandServer;
    const auto shared = std::make_shared<const Services> (std::move (services));

    commandServer.onPluginListRequest = [shared]
    {
        const auto types = shared->catalogue.getTypes();
        auto record = PluginListRecord::build (types);
        // This is the record's count, capped at kNetPluginListMax, so it can be below the
        // catalogue size logged beside it.
        const auto count = static_cast<int> (record->numPlugins);

        toviServerLog ("[PluginListRequest] knownPluginList.size()=" + juce::String (types.size())
                       + "  payload.numPlugins=" + juce::String (count)
                       + "  wavesInPayload=" + juce::String (PluginListRecord::countShellPlugins (types, count)));
        return record;
    };

    commandServer.onRemoteScanRequest = [shared] (int clientId)
    {
        shared->postToMessageThread ([shared, clientId] { shared->scanForPluginsRemote (clientId); });
    };
}

/*
 * Connects the command server's callbacks to this server object. The client command handlers are
 * installed first. The dialog-response slot then gets a closure that sends each answer to the
 * message thread, where the matching dialog is looked up.
 */
#include "server/NetworkCallbacks.h"

#include "server/ClientCommandHandlers.h"
#include "server/ServerMainComponent.h"

void registerNetworkCallbacks (ServerMainComponent& server)
{
    auto& commandServer = server.commandServer();

    installClientCommandHandlers (server);

    // Dialog answers are matched on the message thread, where the dialogs
    // were put.
    commandServer.onServerDialogResponse = [&server] (int clientId, const ToviNet::ServerDialogResponsePayload& response)
    {
        // Only the client id, dialog id and button index are copied into the posted work, so the
        // response record need not outlive this callback.
        server.postToMessageThread ([clientId, dialogId = response.dialogId, button = response.buttonIndex] (ServerMainComponent& self)
                                    {
                                        self.clientDialogs().answer (clientId, dialogId, button);
                                    });
    };
}

#pragma once

#include "server/MessageThreadPost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace ToviNet
{
class ToviCommandServer;
} // namespace ToviNet

// A client asking for the plug-in list (PluginListRequest) or for a full
// rescan (RemoteScanRequest).
//
// Threads: both run on the requesting client's handler thread. The list is
// built there from a copy of the catalogue taken under the catalogue's own
// lock, which is held only for the copy: no message-thread lock is waited
// for, so that a server stop can never deadlock against a waiting request.
// The rescan is only posted; it starts, or is refused, on the message thread.
struct PluginListHandlers
{
    struct Services
    {
        ToviNet::ToviCommandServer& commandServer;
        const juce::KnownPluginList& catalogue;
        // Message thread: the client's full scan.
        std::function<void (int clientId)> scanForPluginsRemote;
        PostToMessageThread postToMessageThread;
    };

    static void install (Services services);
};

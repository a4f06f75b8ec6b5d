#pragma once

#include "net/ControlRecords.h"

#include <juce_core/juce_core.h>

namespace ToviNet
{
class ToviCommandServer;
} // namespace ToviNet

// What a client that asked for a full scan hears of it while it runs and
// when it ends. Each message goes out only while the command server runs; a
// client that has left is skipped by the command server. Any thread.
struct ScanClientMessages
{
    static constexpr const char* kFailureText =
        "This plugin failed to load during scan. It may need license activation on the server. "
        "Connect via Screen Sharing to activate.";

    // RemoteScanProgress: file current of total; name is cut to its field.
    static void sendProgress (ToviNet::ToviCommandServer& commandServer, int clientId, int current, int total,
                              const juce::String& name, ToviNet::RemoteScanPhase phase);

    // RemoteScanFailure: neither the child nor the server found the plug-in.
    static void sendFailure (ToviNet::ToviCommandServer& commandServer, int clientId,
                             const juce::String& stem, const juce::String& path);

    // RemoteScanResult: the scan is over.
    static void sendResult (ToviNet::ToviCommandServer& commandServer, int clientId,
                            int totalPlugins, int failedCount, bool cancelled);
};

/*
 * Answers the command server's session callbacks from one shared, immutable SessionHandlers:
 * install moves the Services into it and each of the five callbacks captures the same shared
 * pointer, so the handlers live as long as any callback slot does. On client threads the code does
 * only lock-guarded or atomic work on the audio target and the engine's monitoring FIFOs. Label
 * updates, dialog removal and plugin unloading are posted to the message thread. The monitoring
 * target address is shared by clientConnected and audioStreamStart under tcpAudioTargetLock.
 */
#include "server/SessionHandlers.h"

#include "engine/EngineState.h"
#include "engine/ServerChannelStrip.h"
#include "net/AudioPacket.h"
#include "net/ToviCommandServer.h"
#include "server/ClientDialogs.h"
#include "server/ClientRequestChecks.h"
#include "server/ClientText.h"

#include <unistd.h>

namespace
{

constexpr std::size_t kHostNameBufferBytes = 256;
constexpr uint32_t kSessionSchemaVersion = 1;
// Below this many counted clients a departure empties the strips.
constexpr int kSvrMinClientsToKeepPlugins = 2;

// Empty when the system cannot say.
juce::String hostName()
{
    char buffer[kHostNameBufferBytes] {};

    // Passing one byte less than the buffer keeps its last byte zero, so the name stays terminated
    // even when gethostname truncates it.
    if (gethostname (buffer, sizeof (buffer) - 1) != 0)
        return {};

    return clientTextFromBytes (buffer, sizeof (buffer));
}

} // namespace

juce::String SessionHandlers::serverNameFromHostName (const juce::String& name)
{
    // The search runs on a lower-cased copy, but the cut is applied to the original, e.g.
    // "Studio-Mac.LOCAL" gives 10 and so "Studio-Mac".
    const int cut = name.toLowerCase().lastIndexOf (".local");
    return cut < 0 ? name : name.substring (0, cut);
}

ToviNet::SessionInfoPayload SessionHandlers::sessionInfo() const
{
    const double sampleRate = services_.engine.currentSampleRate_.load();
    const int blockSize = services_.engine.currentBlockSize_.load();

    ToviNet::SessionInfoPayload info;
    info.sampleRate = static_cast<uint32_t> (sampleRate);
    info.blockSize = static_cast<uint32_t> (blockSize);
    info.cpuLoad = services_.dspLoad();
    // Example: 512 samples at 48000 Hz give about 10.67 ms; a rate not yet known gives 0 instead
    // of a division by zero.
    info.bufferMs = sampleRate > 0.0 ? static_cast<float> (blockSize / sampleRate * 1000.0) : 0.0f;
    info.serverName = serverNameFromHostName (hostName());
    info.schemaVersion = kSessionSchemaVersion;
    info.capabilities = 0;
    info.wireHeaderSize = static_cast<uint32_t> (ToviNet::kNetWireHeaderSize);
    return info;
}

void SessionHandlers::clientConnected (const ToviNet::ConnectedClient& client) const
{
    {
        const juce::ScopedLock lock (services_.tcpAudioTargetLock);
        // The newest arrival becomes the monitoring target.
        services_.tcpAudioTarget = client.ipAddress;
    }

    // The handlers are captured by value because the posted work runs later; the copy's Services
    // still refers to the same objects.
    services_.postToMessageThread ([handlers = *this] { handlers.showClientCount(); });
}

void SessionHandlers::clientDisconnected (const ToviNet::ConnectedClient& client) const
{
    services_.postToMessageThread ([handlers = *this, serial = client.serial]
                                   {
                                       handlers.showClientCount();
                                       handlers.services_.dialogs.connectionEnded (serial);
                                       // This runs after the count is shown, and it reads the same
                                       // count to decide whether to empty the strips.
                                       handlers.unloadEveryPluginUnlessLive();
                                   });
}

void SessionHandlers::showClientCount() const
{
    services_.clientsLabel.setText ("Clients: " + juce::String (services_.commandServer.getConnectedClientCount()),
                                    juce::dontSendNotification);
}

void SessionHandlers::unloadEveryPluginUnlessLive() const
{
    // With the threshold at 2, a departure that leaves one client empties the strips, while two or
    // more keep them; live mode always keeps them.
    if (services_.liveMode || services_.commandServer.getConnectedClientCount() >= kSvrMinClientsToKeepPlugins)
        return;

    // Only the instances go: the slots keep their remembered names, which the
    // mixer state goes on showing.
    for (auto& strip : services_.engine.strips_)
        for (int slot = 0; slot < ServerChannelStrip::kNumSlots; ++slot)
            strip->removePlugin (slot);
}

void SessionHandlers::audioStreamStart (int clientId, const ToviNet::AudioStreamRequestPayload& request) const
{
    const auto address = services_.commandServer.getClientAddress (clientId);
    juce::String target;

    {
        const juce::ScopedLock lock (services_.tcpAudioTargetLock);

        // When the client's address is unknown, for example because it has already gone, the last
        // remembered target is kept.
        if (address.isNotEmpty())
            services_.tcpAudioTarget = address;

        target = services_.tcpAudioTarget;
    }

    // The channel is 1-based and indexes the FIFOs as channel - 1, so it is checked first; without
    // a target nothing starts.
    if (! isValidChannel (request.channel) || target.isEmpty())
        return;

    auto& engine = services_.engine;
    auto& fifo = engine.tcpSendFifos_[request.channel - 1];

    // The lock is taken again, so a target changed in between by an arrival is set back to this
    // request's target.
    const juce::ScopedLock lock (services_.tcpAudioTargetLock);

    if (services_.tcpAudioTarget.isNotEmpty() && services_.tcpAudioTarget != target)
        services_.tcpAudioTarget = target;

    // The FIFO is emptied before it is marked active, so streaming starts from fresh data.
    fifo.reset();
    fifo.active.store (true);
    engine.tcpAudioStreamOn_.store (true);
}

void SessionHandlers::audioStreamStop (const ToviNet::AudioStreamRequestPayload& request) const
{
    if (! isValidChannel (request.channel))
        return;

    auto& engine = services_.engine;
    engine.tcpSendFifos_[request.channel - 1].active.store (false);

    bool anyActive = false;

    // The global switch is recomputed from every FIFO, so it stays on while any other channel
    // still streams.
    for (const auto& fifo : engine.tcpSendFifos_)
        anyActive = anyActive || fifo.active.load();

    engine.tcpAudioStreamOn_.store (anyActive);
}

void SessionHandlers::install (Services services)
{
    auto& commandServer = services.commandServer;
    const auto handlers = std::make_shared<const SessionHandlers> (std::move (services));

    commandServer.onSessionInfoRequest = [handlers] { return handlers->sessionInfo(); };
    commandServer.onClientConnected = [handlers] (const ToviNet::ConnectedClient& client)
    {
        handlers->clientConnected (client);
    };
    commandServer.onClientDisconnected = [handlers] (const ToviNet::ConnectedClient& client)
    {
        handlers->clientDisconnected (client);
    };
    commandServer.onAudioStreamStart = [handlers] (int clientId, const ToviNet::AudioStreamRequestPayload& request)
    {
        handlers->audioStreamStart (clientId, request);
    };
    // A stop does not use the client id; any client can end a channel's monitoring.
    commandServer.onAudioStreamStop = [handlers] (int, const ToviNet::AudioStreamRequestPayload& request)
    {
        handlers->audioStreamStop (request);
    };
}

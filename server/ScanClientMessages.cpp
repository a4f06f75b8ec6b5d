/*
 * Sends scan messages to one client. Each function fills a payload record and hands it to
 * sendIfRunning, which does nothing unless the command server is running; otherwise it encodes the
 * record and sends the bytes under the matching command type.
 */
#include "server/ScanClientMessages.h"

#include "net/ToviCommandServer.h"

namespace
{

template <typename Record>
void sendIfRunning (ToviNet::ToviCommandServer& commandServer, int clientId, ToviNet::CommandType type,
                    const Record& record)
{
    // Checked before encoding, so a stopped server costs no serialisation.
    if (! commandServer.isRunning())
        return;

    const auto bytes = ToviNet::encodeRecord (record);
    // The encoded size is narrowed to uint32_t for sendCommand.
    commandServer.sendCommand (clientId, type, bytes.data(), static_cast<uint32_t> (bytes.size()));
}

} // namespace

void ScanClientMessages::sendProgress (ToviNet::ToviCommandServer& commandServer, int clientId, int current,
                                       int total, const juce::String& name, ToviNet::RemoteScanPhase phase)
{
    ToviNet::RemoteScanProgressPayload progress;
    progress.current = static_cast<uint32_t> (current);
    progress.total = static_cast<uint32_t> (total);
    progress.name = name;
    progress.phase = phase;
    sendIfRunning (commandServer, clientId, ToviNet::CommandType::RemoteScanProgress, progress);
}

void ScanClientMessages::sendFailure (ToviNet::ToviCommandServer& commandServer, int clientId,
                                      const juce::String& stem, const juce::String& path)
{
    ToviNet::RemoteScanFailurePayload failure;
    failure.pluginName = stem;
    failure.pluginPath = path;
    // Every failure carries the same fixed text whatever the cause; only the name and path vary.
    failure.message = kFailureText;
    sendIfRunning (commandServer, clientId, ToviNet::CommandType::RemoteScanFailure, failure);
}

void ScanClientMessages::sendResult (ToviNet::ToviCommandServer& commandServer, int clientId,
                                     int totalPlugins, int failedCount, bool cancelled)
{
    ToviNet::RemoteScanResultPayload result;
    result.totalPlugins = totalPlugins;
    result.failedCount = failedCount;
    // The flag is sent as 1 or 0.
    result.cancelled = cancelled ? 1 : 0;
    sendIfRunning (commandServer, clientId, ToviNet::CommandType::RemoteScanResult, result);
}

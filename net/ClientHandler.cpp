#include "net/ClientHandler.h"

#include <algorithm>
#include <vector>

namespace ToviNet
{

namespace
{
    // The payload buffer grows by at most this much ahead of the bytes that
    // really arrived: a header may announce 4 MiB and then send nothing.
    constexpr size_t kPayloadChunkBytes = 64 * 1024;
}

ToviCommandServer::ClientHandler::ClientHandler (ToviCommandServer& owner, ClientConnection connection,
                                                 std::shared_ptr<ClientSocket> socket)
    : juce::Thread ("ToviCmd_Client" + juce::String (connection.clientId)),
      owner_ (owner),
      connection_ (connection),
      socket_ (std::move (socket))
{
}

ToviCommandServer::ClientHandler::~ClientHandler()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

const ToviCommandServer::ClientHandler* ToviCommandServer::ClientHandler::current()
{
    return dynamic_cast<const ClientHandler*> (juce::Thread::getCurrentThread());
}

bool ToviCommandServer::ClientHandler::readPayload (uint32_t size, std::vector<uint8_t>& payload)
{
    payload.clear();

    // A large buffer of an earlier frame is not kept for the connection's life.
    if (payload.capacity() > kPayloadChunkBytes)
        payload.shrink_to_fit();

    while (payload.size() < size)
    {
        const auto offset = payload.size();
        payload.resize (offset + std::min<size_t> (kPayloadChunkBytes, size - offset));

        if (! socket_->readExactly (payload.data() + offset, payload.size() - offset))
            return false;
    }

    return true;
}

void ToviCommandServer::ClientHandler::run()
{
    {
        const juce::ScopedLock lock (owner_.clientsLock);

        if (owner_.findConnection_locked (connection_) == nullptr)
            return;
    }

    std::vector<uint8_t> payload;
    payload.reserve (kPayloadChunkBytes);

    while (! threadShouldExit() && socket_->isConnected())
    {
        uint8_t headerBytes[kNetCommandHeaderBytes];

        if (! socket_->readExactly (headerBytes, sizeof (headerBytes)))
            break;

        CommandHeader header;
        decodeHeader (headerBytes, sizeof (headerBytes), header);
        const auto check = checkHeader (header);

        // No resynchronisation: the next 20 bytes are simply read as a header.
        if (check == HeaderCheck::wrongMagic)
            continue;

        if (check == HeaderCheck::payloadTooLarge)
            break;

        if (! readPayload (header.payloadSize, payload))
            break;

        owner_.dispatch (connection_, header, payload.data());
    }

    // During a stop the stop itself drops every client, without notifications.
    if (owner_.isRunning())
        owner_.removeConnection (connection_);
}

} // namespace ToviNet

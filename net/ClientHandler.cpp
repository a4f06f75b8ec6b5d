#include "net/ClientHandler.h"

#include <vector>

namespace ToviNet
{

ToviCommandServer::ClientHandler::ClientHandler (ToviCommandServer& owner, int clientId, std::shared_ptr<ClientSocket> socket)
    : juce::Thread ("ToviCmd_Client" + juce::String (clientId)),
      owner_ (owner),
      clientId_ (clientId),
      socket_ (std::move (socket))
{
}

ToviCommandServer::ClientHandler::~ClientHandler()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void ToviCommandServer::ClientHandler::run()
{
    const Origin origin { clientId_, socket_.get() };

    {
        const juce::ScopedLock lock (owner_.clientsLock);

        if (owner_.findOrigin_locked (origin) == nullptr)
            return;
    }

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

        std::vector<uint8_t> payload (header.payloadSize);

        if (! payload.empty() && ! socket_->readExactly (payload.data(), payload.size()))
            break;

        owner_.dispatch (origin, header, payload.data());
    }

    // During a stop the stop itself drops every client, without notifications.
    if (owner_.isRunning())
        owner_.removeOrigin (origin);
}

} // namespace ToviNet

/*
 * Implements the raw test client and its byte helpers: little-endian writers and readers, frame
 * building with a 20-byte header, and a blocking TCP socket to the loopback command port. Every
 * read runs against one deadline in steady-clock milliseconds and polls before each recv. A recv
 * of zero or less marks the peer as closed, which waitForClose then reports. A failed connect
 * closes the descriptor, so later sends and reads fail through isConnected().
 */
#include "RawClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovi::test
{

namespace
{
    // Uses the steady clock, so deadlines are not moved by changes of the system time.
    int64_t nowMs()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
    }
}

// Lowest byte first: 0x0711 becomes 11 07.
void putU16 (Bytes& bytes, uint16_t value)
{
    bytes.push_back (static_cast<uint8_t> (value));
    bytes.push_back (static_cast<uint8_t> (value >> 8));
}

void putU32 (Bytes& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back (static_cast<uint8_t> (value >> shift));
}

// Copies the float's bit pattern through memcpy, then writes it like any u32.
void putF32 (Bytes& bytes, float value)
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    putU32 (bytes, bits);
}

// Copies at most fieldSize bytes and pads the rest with zeros; a text as long as the field or
// longer gets no terminator.
void putText (Bytes& bytes, const std::string& text, size_t fieldSize)
{
    for (size_t i = 0; i < fieldSize; ++i)
        bytes.push_back (i < text.size() ? static_cast<uint8_t> (text[i]) : 0);
}

uint32_t getU32 (const Bytes& bytes, size_t offset)
{
    // at() throws std::out_of_range when fewer than four bytes remain, so a short frame fails the
    // test instead of being read past its end.
    return static_cast<uint32_t> (bytes.at (offset)) | static_cast<uint32_t> (bytes.at (offset + 1)) << 8
         | static_cast<uint32_t> (bytes.at (offset + 2)) << 16 | static_cast<uint32_t> (bytes.at (offset + 3)) << 24;
}

float getF32 (const Bytes& bytes, size_t offset)
{
    const auto bits = getU32 (bytes, offset);
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

Bytes zeros (size_t count)
{
    return Bytes (count, 0);
}

// The header holds magic, version, type, two zero bytes, payload size and four zero bytes, 20
// bytes in all; readFrame reads the type at 8 and the size at 12 from this same layout.
Bytes frame (uint16_t type, const Bytes& payload, uint32_t magic, uint32_t version)
{
    Bytes bytes;
    putU32 (bytes, magic);
    putU32 (bytes, version);
    putU16 (bytes, type);
    putU16 (bytes, 0);
    putU32 (bytes, static_cast<uint32_t> (payload.size()));
    putU32 (bytes, 0);
    bytes.insert (bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes helloPayload (const std::string& name, uint32_t capabilities, size_t size)
{
    Bytes bytes;
    // The name fills 64 bytes and four zero words reach offset 80; schemaVersion, capabilities and
    // wireHeaderSize then end at 92.
    putText (bytes, name, 64);
    putU32 (bytes, 0); putU32 (bytes, 0); putU32 (bytes, 0); putU32 (bytes, 0);
    putU32 (bytes, 1);            // schemaVersion
    putU32 (bytes, capabilities);
    putU32 (bytes, 40);           // wireHeaderSize
    // Pads with zeros to 112, then resizes to the requested size: 80 keeps only the name and the
    // zero words, and a larger size adds zeros.
    bytes.resize (112, 0);
    bytes.resize (size, 0);
    return bytes;
}

RawClient::RawClient (int receiveBufferBytes)
{
    descriptor_ = ::socket (AF_INET, SOCK_STREAM, 0);

    // Set before connect, so the smaller buffer applies from the start of the connection.
    if (receiveBufferBytes > 0)
        ::setsockopt (descriptor_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof (receiveBufferBytes));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (kCommandPort);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    // On failure the descriptor is closed and set to -1, which leaves the object disconnected
    // instead of throwing.
    if (::connect (descriptor_, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        close();
}

RawClient::~RawClient()
{
    close();
}

bool RawClient::send (const Bytes& bytes)
{
    size_t done = 0;

    while (isConnected() && done < bytes.size())
    {
        // MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE; the loop repeats after
        // partial sends until all bytes are out.
        const auto sent = ::send (descriptor_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);

        if (sent <= 0)
            return false;

        done += static_cast<size_t> (sent);
    }

    // Returns false when the client is not connected and there were bytes to send; an empty buffer
    // returns true.
    return done == bytes.size();
}

bool RawClient::readExactly (uint8_t* destination, size_t numBytes, int64_t deadlineMs)
{
    size_t done = 0;

    while (done < numBytes)
    {
        const auto remaining = deadlineMs - nowMs();

        if (remaining <= 0 || ! isConnected())
            return false;

        pollfd waitFor { descriptor_, POLLIN, 0 };

        // A poll time-out or error just loops again, and the remaining-time check above ends the
        // loop once the deadline has passed.
        if (::poll (&waitFor, 1, static_cast<int> (remaining)) <= 0)
            continue;

        const auto received = ::recv (descriptor_, destination + done, numBytes - done, 0);

        // Zero means an orderly close and a negative value an error; both count as the peer having
        // closed.
        if (received <= 0)
        {
            closedByPeer_ = true;
            return false;
        }

        done += static_cast<size_t> (received);
    }

    return true;
}

std::optional<ReceivedFrame> RawClient::readFrame (int timeoutMs)
{
    // One deadline covers both the header and the payload, so readFrame (3000) allows 3000 ms for
    // the whole frame.
    const auto deadline = nowMs() + timeoutMs;
    ReceivedFrame received;
    received.header.resize (20);

    if (! readExactly (received.header.data(), 20, deadline))
        return std::nullopt;

    received.type = static_cast<uint16_t> (received.header[8] | received.header[9] << 8);
    // Takes the payload size from header bytes 12 to 15; the magic and the version are not
    // checked.
    received.payload.resize (getU32 (received.header, 12));

    if (! received.payload.empty() && ! readExactly (received.payload.data(), received.payload.size(), deadline))
        return std::nullopt;

    return received;
}

std::optional<ReceivedFrame> RawClient::readFrameOfType (uint16_t type, int timeoutMs)
{
    const auto deadline = nowMs() + timeoutMs;

    while (nowMs() < deadline)
    {
        // At least 1 ms is passed, so a nearly spent deadline still polls once; a frame of another
        // type is dropped and the loop reads on.
        auto received = readFrame (static_cast<int> (std::max<int64_t> (1, deadline - nowMs())));

        if (! received.has_value())
            return std::nullopt;

        if (received->type == type)
            return received;
    }

    return std::nullopt;
}

bool RawClient::greet (const std::string& name)
{
    if (! sendFrame (0x0001, helloPayload (name)))
        return false;

    // Both frames must arrive in this order: HelloAck (0x0002), then SessionInfo (0x0401).
    const auto ack = readFrame (3000);
    const auto session = readFrame (3000);
    return ack.has_value() && ack->type == 0x0002 && session.has_value() && session->type == 0x0401;
}

bool RawClient::heartbeatIsNextReply (int timeoutMs)
{
    if (! sendFrame (0x0004))
        return false;

    const auto reply = readFrame (timeoutMs);
    // An ack that carries a payload also fails, because the expected HeartbeatAck is empty.
    return reply.has_value() && reply->type == 0x0005 && reply->payload.empty();
}

bool RawClient::waitForClose (int timeoutMs)
{
    const auto deadline = nowMs() + timeoutMs;
    // 64 KiB on the stack for any data that arrives before the close; it is discarded.
    uint8_t discard[65536];

    while (isConnected() && ! closedByPeer_)
    {
        const auto remaining = deadline - nowMs();

        if (remaining <= 0)
            return false;

        pollfd waitFor { descriptor_, POLLIN, 0 };

        if (::poll (&waitFor, 1, static_cast<int> (remaining)) <= 0)
            continue;

        if (::recv (descriptor_, discard, sizeof (discard), 0) <= 0)
            closedByPeer_ = true;
    }

    // False when the client closed itself or never connected, because only a recv from the peer
    // sets the flag.
    return closedByPeer_;
}

void RawClient::setResetOnClose()
{
    // Linger on with a zero time makes close() drop the connection with a reset.
    const linger resetOnClose { 1, 0 };
    ::setsockopt (descriptor_, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof (resetOnClose));
}

void RawClient::close()
{
    // A second call finds -1 and does nothing.
    if (descriptor_ >= 0)
        ::close (descriptor_);

    descriptor_ = -1;
}

} // namespace tovi::test

#pragma once

// A test client of the command protocol that builds and parses frames from
// its own byte layouts (never from the server's headers), over a real TCP
// connection to 127.0.0.1.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovi::test
{

using Bytes = std::vector<uint8_t>;

constexpr int kCommandPort = 47200;
constexpr uint32_t kFrameMagic = 0x544F5649;

// Little-endian field helpers for hand-built payloads.
void putU16 (Bytes& bytes, uint16_t value);
void putU32 (Bytes& bytes, uint32_t value);
void putF32 (Bytes& bytes, float value);
void putText (Bytes& bytes, const std::string& text, size_t fieldSize);
uint32_t getU32 (const Bytes& bytes, size_t offset);
float getF32 (const Bytes& bytes, size_t offset);
Bytes zeros (size_t count);

// The 20 header bytes followed by the payload.
Bytes frame (uint16_t type, const Bytes& payload, uint32_t magic = kFrameMagic, uint32_t version = 2);

// A Hello payload of the given size (at least 80) with a name and capabilities.
Bytes helloPayload (const std::string& name, uint32_t capabilities = 0, size_t size = 112);

struct ReceivedFrame
{
    Bytes header;   // the 20 bytes as received
    uint16_t type = 0;
    Bytes payload;
};

class RawClient
{
public:
    // Connects to 127.0.0.1:47200. A positive receiveBufferBytes shrinks the
    // socket's receive buffer before the connection is made.
    explicit RawClient (int receiveBufferBytes = 0);
    ~RawClient();

    RawClient (const RawClient&) = delete;
    RawClient& operator= (const RawClient&) = delete;

    bool isConnected() const { return descriptor_ >= 0; }

    bool send (const Bytes& bytes);
    bool sendFrame (uint16_t type, const Bytes& payload = {}) { return send (frame (type, payload)); }

    // The next whole frame; empty on time-out or when the server closed.
    std::optional<ReceivedFrame> readFrame (int timeoutMs);

    // The next frame of the given type, skipping others; empty on time-out.
    std::optional<ReceivedFrame> readFrameOfType (uint16_t type, int timeoutMs);

    // Sends Hello and reads HelloAck and SessionInfo. False when either is
    // missing.
    bool greet (const std::string& name);

    // Sends Heartbeat and expects HeartbeatAck as the very next frame: proof
    // that nothing else was sent to this client in between.
    bool heartbeatIsNextReply (int timeoutMs = 2000);

    // True when the server closed the connection within the time (after
    // any frames still in flight, which are discarded).
    bool waitForClose (int timeoutMs);

    // Makes close() send a reset instead of a normal end.
    void setResetOnClose();
    void close();

private:
    bool readExactly (uint8_t* destination, size_t numBytes, int64_t deadlineMs);

    int descriptor_ = -1;
    bool closedByPeer_ = false;
};

} // namespace tovi::test

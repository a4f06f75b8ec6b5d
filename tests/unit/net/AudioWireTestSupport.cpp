/*
 * Writes and reads the little-endian audio wire format by hand and gives the tests loopback UDP
 * sockets, held ports, a captured logger, polling waits and a thread count. audioDatagram writes a
 * 40-byte header, then each sample's float bits. TestClient sends and receives through
 * juce::DatagramSocket. HeldPort and canBindUdpPort use raw sockets to hold or probe a port, and
 * countThreadsNamed reads the names under /proc/self/task.
 */
#include "AudioWireTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovi::test
{

void appendLe32 (std::vector<unsigned char>& bytes, uint32_t value)
{
    // The low byte goes first, so 48000 (0xBB80) becomes 0x80, 0xBB, 0x00, 0x00.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back (static_cast<unsigned char> (value >> shift));
}

void appendLe64 (std::vector<unsigned char>& bytes, uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8)
        bytes.push_back (static_cast<unsigned char> (value >> shift));
}

uint32_t readLe32 (const unsigned char* bytes)
{
    return uint32_t (bytes[0]) | uint32_t (bytes[1]) << 8 | uint32_t (bytes[2]) << 16 | uint32_t (bytes[3]) << 24;
}

float readLeFloat (const unsigned char* bytes)
{
    const uint32_t bits = readLe32 (bytes);
    float value;
    // memcpy moves the raw bits into a float without breaking aliasing rules.
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

std::vector<unsigned char> audioDatagram (const AudioHeaderFields& fields, const std::vector<float>& interleaved)
{
    std::vector<unsigned char> bytes;
    appendLe32 (bytes, fields.magic);
    appendLe32 (bytes, fields.version);
    appendLe32 (bytes, fields.sequence);
    appendLe32 (bytes, fields.channel);
    appendLe32 (bytes, fields.sampleRate);
    // Without an explicit frameCount, the header counts half the interleaved samples, and an odd
    // count rounds down. Setting it lets a test send a header that disagrees with its payload.
    appendLe32 (bytes, fields.frameCount.value_or (static_cast<uint32_t> (interleaved.size() / 2)));
    appendLe32 (bytes, fields.reserved);
    appendLe32 (bytes, fields.sampleFormat);
    // Eight 4-byte fields plus this 8-byte timestamp make the 40-byte header.
    appendLe64 (bytes, fields.timestampUs);

    for (float sample : interleaved)
    {
        uint32_t bits;
        // The sample's bit pattern is written as it is, so -0 and NaN payloads arrive exactly.
        std::memcpy (&bits, &sample, sizeof (bits));
        appendLe32 (bytes, bits);
    }

    return bytes;
}

std::vector<float> rampFrames (int first, int count)
{
    std::vector<float> frames;
    for (int k = 0; k < count; ++k)
    {
        frames.push_back (static_cast<float> (first + k));
        frames.push_back (-static_cast<float> (first + k));
    }
    return frames;
}

TestClient::TestClient()
{
    // Port 0 lets the system choose a free port, so a client never takes a stream's port.
    EXPECT_TRUE (socket_.bindToPort (0, "127.0.0.1"));
}

int TestClient::port() const
{
    return socket_.getBoundPort();
}

bool TestClient::send (int port, const std::vector<unsigned char>& bytes)
{
    // The send counts as a success only when the whole datagram was written.
    return socket_.write ("127.0.0.1", port, bytes.data(), static_cast<int> (bytes.size())) == static_cast<int> (bytes.size());
}

std::optional<std::vector<unsigned char>> TestClient::receive (int waitMs)
{
    // Only a readiness result of 1 goes on to read, so a timeout and an error both return nullopt.
    if (socket_.waitUntilReady (true, waitMs) != 1)
        return std::nullopt;

    // 65536 bytes holds any UDP datagram; the buffer is then cut to the bytes actually read.
    std::vector<unsigned char> buffer (65536);
    juce::String sender;
    int senderPort = 0;
    const int bytes = socket_.read (buffer.data(), static_cast<int> (buffer.size()), false, sender, senderPort);

    if (bytes < 0)
        return std::nullopt;

    buffer.resize (static_cast<size_t> (bytes));
    return buffer;
}

HeldPort::HeldPort (int port)
    : handle_ (::socket (AF_INET, SOCK_DGRAM, 0))
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    address.sin_port = htons (static_cast<uint16_t> (port));
    // held_ is false if either socket or bind failed. Without address reuse, the server's own bind
    // on this port fails while it is held.
    held_ = handle_ >= 0 && ::bind (handle_, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
}

HeldPort::~HeldPort()
{
    // The socket is closed even when its bind failed.
    if (handle_ >= 0)
        ::close (handle_);
}

juce::StringArray CapturedLog::lines() const
{
    // The lock is needed because stream threads can log through logMessage while the test thread
    // reads the lines.
    const juce::ScopedLock sl (lock_);
    return lines_;
}

bool CapturedLog::contains (const juce::String& text) const
{
    const juce::ScopedLock sl (lock_);

    for (const auto& line : lines_)
        if (line.contains (text))
            return true;

    return false;
}

void CapturedLog::logMessage (const juce::String& message)
{
    const juce::ScopedLock sl (lock_);
    lines_.add (message);
}

bool canBindUdpPort (int port)
{
    // The temporary binds and then closes at the end of the expression, so a free port is free
    // again on return.
    return HeldPort (port).held();
}

bool waitUntil (const std::function<bool()>& condition, int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMs);

    // The condition is checked before the deadline, so a condition that already holds succeeds
    // even with a wait of 0.
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

int countThreadsNamed (const std::string& prefix)
{
    int count = 0;
    std::error_code error;

    // The error_code overload means a missing /proc yields a count of 0 rather than an exception.
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task", error))
    {
        std::ifstream comm (task.path() / "comm");
        std::string name;
        // rfind at position 0 is a prefix test. The kernel keeps only 15 characters of a thread
        // name, so "ToviAudioRx_Ch64" shows as "ToviAudioRx_Ch6" and still matches.
        if (std::getline (comm, name) && name.rfind (prefix, 0) == 0)
            ++count;
    }

    return count;
}

} // namespace tovi::test

#pragma once

// Test side of the audio stream wire: datagrams built byte by byte from the
// documented layout (never from the project's structs), a UDP client on
// 127.0.0.1, bounded waits and a look at the process's threads.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovi::test
{

constexpr int kWaitMs = 3000;

// The header fields as a client writes them: offsets 0 to 39, little-endian.
struct AudioHeaderFields
{
    uint32_t magic = 0x544F5649;
    uint32_t version = 2;
    uint32_t sequence = 0;
    uint32_t channel = 1;
    uint32_t sampleRate = 48000;
    std::optional<uint32_t> frameCount;  // default: the frames carried
    uint32_t reserved = 0;
    uint32_t sampleFormat = 1;
    uint64_t timestampUs = 0;
};

void appendLe32 (std::vector<unsigned char>& bytes, uint32_t value);
void appendLe64 (std::vector<unsigned char>& bytes, uint64_t value);
uint32_t readLe32 (const unsigned char* bytes);
float readLeFloat (const unsigned char* bytes);

// Header bytes, then every interleaved sample as little-endian f32.
std::vector<unsigned char> audioDatagram (const AudioHeaderFields& fields, const std::vector<float>& interleaved);

// Interleaved frames whose left sample is first + k and right sample -(first + k).
std::vector<float> rampFrames (int first, int count);

// A UDP socket bound to 127.0.0.1 on a port the system chooses.
class TestClient
{
public:
    TestClient();
    int port() const;
    bool send (int port, const std::vector<unsigned char>& bytes);
    // One datagram, or nothing within the wait.
    std::optional<std::vector<unsigned char>> receive (int waitMs = kWaitMs);

private:
    juce::DatagramSocket socket_;
};

// Holds a UDP port on all interfaces, as another program would, without
// address reuse. held() tells whether the bind worked.
class HeldPort
{
public:
    explicit HeldPort (int port);
    ~HeldPort();
    HeldPort (const HeldPort&) = delete;
    HeldPort& operator= (const HeldPort&) = delete;
    bool held() const { return held_; }

private:
    int handle_ = -1;
    bool held_ = false;
};

bool canBindUdpPort (int port);

// Takes every framework logger line while it lives (the server log's "[SRV]"
// lines too), from any thread.
class CapturedLog final : public juce::Logger
{
public:
    CapturedLog() { juce::Logger::setCurrentLogger (this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger (nullptr); }
    CapturedLog (const CapturedLog&) = delete;
    CapturedLog& operator= (const CapturedLog&) = delete;

    juce::StringArray lines() const;
    bool contains (const juce::String& text) const;

private:
    void logMessage (const juce::String& message) override;

    juce::CriticalSection lock_;
    juce::StringArray lines_;
};

// Polls the condition every millisecond until it holds or the wait ends.
bool waitUntil (const std::function<bool()>& condition, int waitMs = kWaitMs);

// Threads of this process whose kernel name starts with the prefix.
int countThreadsNamed (const std::string& prefix);

} // namespace tovi::test

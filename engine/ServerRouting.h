#pragma once

#include <atomic>

// Routing of the 64 strips between the 128 virtual input and output
// channels. Any thread reads and writes the entries; each member is an
// independent atomic, so a block may see an entry half way through an update.

constexpr int kMaxChannels = 64;
constexpr int kSlotsPerChannel = 8;
constexpr int kRouteSpareA = 5;
constexpr int kRouteSpareB = 16;
constexpr int kRouteIdBaseA = 2000;
constexpr int kRouteIdBaseB = 3000;

// One strip's entry. A value 0 to 127 names a virtual channel; any other
// value means no connection, except a negative right value, which makes the
// left channel serve both sides.
struct ServerRouting
{
    std::atomic<int> inL { 0 };
    std::atomic<int> inR { 1 };
    std::atomic<int> outL { 0 };
    std::atomic<int> outR { 1 };

    ServerRouting() = default;
    ServerRouting (const ServerRouting& other) noexcept { *this = other; }
    ServerRouting& operator= (const ServerRouting& other) noexcept;

    // Stores the four values one after another (inL, inR, outL, outR).
    void set (int newInL, int newInR, int newOutL, int newOutR) noexcept;
};

// The same four values with the same defaults; kept for clients' headers,
// unused by the server.
struct ChannelRouting
{
    std::atomic<int> inL { 0 };
    std::atomic<int> inR { 1 };
    std::atomic<int> outL { 0 };
    std::atomic<int> outR { 1 };
};

// A stereo pair of virtual channels as the engine uses it in one block:
// each side is a channel 0 to 127, or -1 for no connection.
struct RoutedPair
{
    int left = -1;
    int right = -1;
};

// Whether a routing value names a virtual channel.
constexpr bool isRouteConnection (int value) noexcept
{
    return value >= 0 && value < 128;
}

// Whether a RoutingUpdate may store the value: -1 to 255, or one of the two
// blocks of route identifiers.
constexpr bool isRouteValueAccepted (int value) noexcept
{
    return (value >= -1 && value <= 255)
        || (value >= kRouteIdBaseA && value < kRouteIdBaseA + kMaxChannels)
        || (value >= kRouteIdBaseB && value < kRouteIdBaseB + kMaxChannels);
}

// Each member read once, the right side falling back to the left when negative.
RoutedPair resolveStripInput (const ServerRouting& routing) noexcept;
RoutedPair resolveStripOutput (const ServerRouting& routing) noexcept;

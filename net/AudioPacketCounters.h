#pragma once

#include <atomic>
#include <cstdint>

namespace ToviNet
{

// Packet counters of the audio stream server, cumulative over all channels
// since construction and never reset. The streams' threads and the engine
// clock thread add to them; the engine and the server core read them for
// statistics and log lines. Relaxed throughout: they order nothing.
struct AudioPacketCounters
{
    std::atomic<uint64_t> rxCount { 0 };           // datagrams accepted
    std::atomic<uint64_t> gapCount { 0 };          // sequence jumped ahead by 1 to 1000
    std::atomic<uint64_t> reorderCount { 0 };      // sequence behind, within the reorder window
    std::atomic<uint64_t> lateDiscardCount { 0 };  // sequence far ahead or far behind
    std::atomic<uint64_t> capDropCount { 0 };      // datagrams that overflowed a ring
    std::atomic<uint64_t> sendDropCount { 0 };     // return packets refused by a full send queue
};

} // namespace ToviNet

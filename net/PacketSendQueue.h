#pragma once

#include "net/AudioPacket.h"
#include "net/LearnedPeer.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace ToviNet
{

constexpr uint32_t kNetSendQueueSlots = 4;

// The outgoing packets of one channel stream, four slots with free-running
// 32-bit counters (slot = counter & 3). One producer (the engine clock
// thread: slotToFill, publish) and one consumer (the stream's send thread:
// front, pop). Neither side blocks: a full queue refuses the packet.
class PacketSendQueue
{
public:
    struct Slot
    {
        unsigned char packet[kNetAudioMaxPacketBytes];
        char destIp[LearnedPeer::kAddressBytes];
        uint32_t destPort;
    };

    // Producer: the slot to fill next, or nullptr when the queue is full.
    Slot* slotToFill() noexcept;
    // Producer: hands the filled slot to the consumer. Returns whether the
    // queue was empty before, i.e. whether the consumer must be woken.
    bool publish() noexcept;

    // Consumer: the oldest published slot, or nullptr when the queue is empty.
    const Slot* front() const noexcept;
    // Consumer: releases the front slot to the producer.
    void pop() noexcept;

    // Only while the consumer is stopped: empties the queue.
    void reset() noexcept;

private:
    static constexpr uint32_t kMask = kNetSendQueueSlots - 1;

    std::array<Slot, kNetSendQueueSlots> slots_ {};
    alignas (64) std::atomic<uint32_t> write_ { 0 };
    alignas (64) std::atomic<uint32_t> read_ { 0 };
};

} // namespace ToviNet

#include "net/PacketSendQueue.h"

namespace ToviNet
{

PacketSendQueue::Slot* PacketSendQueue::slotToFill() noexcept
{
    const uint32_t write = write_.load (std::memory_order_relaxed);
    // Acquire: the consumer has finished sending a slot it released.
    if (write - read_.load (std::memory_order_acquire) >= kNetSendQueueSlots)
        return nullptr;

    return &slots_[write & kMask];
}

bool PacketSendQueue::publish() noexcept
{
    const uint32_t write = write_.load (std::memory_order_relaxed);
    const bool wasEmpty = write == read_.load (std::memory_order_acquire);
    // Release: the slot's contents are complete before the consumer sees it.
    write_.store (write + 1, std::memory_order_release);
    return wasEmpty;
}

const PacketSendQueue::Slot* PacketSendQueue::front() const noexcept
{
    const uint32_t read = read_.load (std::memory_order_relaxed);
    // Acquire: pairs with publish, so the slot's contents are visible.
    if (read == write_.load (std::memory_order_acquire))
        return nullptr;

    return &slots_[read & kMask];
}

void PacketSendQueue::pop() noexcept
{
    // Release: the send has read the slot before the producer may refill it.
    read_.store (read_.load (std::memory_order_relaxed) + 1, std::memory_order_release);
}

void PacketSendQueue::reset() noexcept
{
    write_.store (0, std::memory_order_relaxed);
    read_.store (0, std::memory_order_relaxed);
}

} // namespace ToviNet

/*
 * Copies, sets and resolves one strip's routing entry. Assignment and set store the four atomics
 * one at a time, so a block reading between stores may pair old and new values; resolveStripInput
 * and resolveStripOutput turn an entry into the RoutedPair used for a block.
 */
#include "engine/ServerRouting.h"

// Relaxed everywhere: each value is used on its own and a change takes
// effect from the block that reads it next.

ServerRouting& ServerRouting::operator= (const ServerRouting& other) noexcept
{
    inL.store (other.inL.load (std::memory_order_relaxed), std::memory_order_relaxed);
    inR.store (other.inR.load (std::memory_order_relaxed), std::memory_order_relaxed);
    outL.store (other.outL.load (std::memory_order_relaxed), std::memory_order_relaxed);
    outR.store (other.outR.load (std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

void ServerRouting::set (int newInL, int newInR, int newOutL, int newOutR) noexcept
{
    inL.store (newInL, std::memory_order_relaxed);
    inR.store (newInR, std::memory_order_relaxed);
    outL.store (newOutL, std::memory_order_relaxed);
    outR.store (newOutR, std::memory_order_relaxed);
}

// Falls back first, then checks each side: (5, -1) gives {5, 5}, (200, 3) gives {-1, 3}, and (200,
// -1) gives {-1, -1}, since the copied left value is out of range.
static RoutedPair resolvePair (int left, int right) noexcept
{
    if (right < 0)
        right = left;

    return { isRouteConnection (left) ? left : -1, isRouteConnection (right) ? right : -1 };
}

RoutedPair resolveStripInput (const ServerRouting& routing) noexcept
{
    return resolvePair (routing.inL.load (std::memory_order_relaxed), routing.inR.load (std::memory_order_relaxed));
}

RoutedPair resolveStripOutput (const ServerRouting& routing) noexcept
{
    return resolvePair (routing.outL.load (std::memory_order_relaxed), routing.outR.load (std::memory_order_relaxed));
}

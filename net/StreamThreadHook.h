#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace ToviNet
{

// A test seam: when set, the receive and the send thread of every channel
// stream call it with themselves once per pass of their loops, on their own
// thread, so that a test can hold one there. Never set in the program.
using StreamThreadHook = void (*) (juce::Thread& thread);
inline std::atomic<StreamThreadHook> streamThreadHook { nullptr };

// Stream threads only: calls the hook when one is set.
inline void passStreamThreadHook (juce::Thread& thread)
{
    // Acquire: a test sets up what its hook reads before it publishes it.
    if (const auto hook = streamThreadHook.load (std::memory_order_acquire))
        hook (thread);
}

} // namespace ToviNet

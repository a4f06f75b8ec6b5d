#pragma once

#include <juce_core/juce_core.h>

namespace tovi::platform
{

// The scheduling classes the system asks of its threads. On Linux JUCE maps
// "background" to SCHED_IDLE, which starves a thread on a busy machine, so
// every class below "realtime" runs with normal scheduling here.
enum class ThreadClass
{
    background,
    low,
    normal,
    high,
    highest
};

// Starts a juce::Thread in the given class and gives it its name, cut to the
// 15 bytes that Linux accepts (the thread keeps its full name in JUCE).
// Any thread may call it. Returns whether the thread started.
bool startThread (juce::Thread& thread, ThreadClass threadClass);

// The name as the kernel can hold it: at most 15 bytes, never cut inside a
// UTF-8 sequence.
juce::String kernelThreadName (const juce::String& name);

// Names the calling thread (for std::thread and other non-JUCE threads).
void nameCurrentThread (const juce::String& name);

} // namespace tovi::platform

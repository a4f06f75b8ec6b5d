#include "platform/ThreadLauncher.h"

#include <pthread.h>

namespace tovi::platform
{

juce::String kernelThreadName (const juce::String& name)
{
    constexpr size_t maxBytes = 15;
    const char* utf8 = name.toRawUTF8();
    size_t length = std::strlen (utf8);

    if (length <= maxBytes)
        return name;

    length = maxBytes;
    // Step back over continuation bytes so a multi-byte character is never split.
    while (length > 0 && (static_cast<unsigned char> (utf8[length]) & 0xC0) == 0x80)
        --length;

    return juce::String::fromUTF8 (utf8, static_cast<int> (length));
}

static void nameThread (pthread_t handle, const juce::String& name)
{
    pthread_setname_np (handle, kernelThreadName (name).toRawUTF8());
}

bool startThread (juce::Thread& thread, ThreadClass)
{
    // Every class maps to SCHED_OTHER on Linux; see the header.
    if (! thread.startThread (juce::Thread::Priority::normal))
        return false;

    if (auto id = thread.getThreadId())
        nameThread (reinterpret_cast<pthread_t> (id), thread.getThreadName());

    return true;
}

void nameCurrentThread (const juce::String& name)
{
    nameThread (pthread_self(), name);
}

} // namespace tovi::platform

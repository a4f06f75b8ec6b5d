#include "diagnostics/ServerLog.h"

#include "platform/MonotonicClock.h"

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace tovi
{
thread_local bool t_isRTAudioThread = false;
}

std::atomic<uint32_t> g_rtServerLogDropped { 0 };

static std::mutex& serverLogLock()
{
    static std::mutex lock;
    return lock;
}

static juce::File documentsFile (const char* name)
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (name);
}

// The framework logger when one is attached, else standard error with a line
// feed (juce::Logger::writeToLog's own fallback).
static void writeToFrameworkLogger (const juce::String& text)
{
    juce::Logger::writeToLog (text);
}

juce::String serverLogTimestamp (const juce::Time& time)
{
    return time.toString (true, true, true, false);
}

void toviServerLog (const juce::String& line)
{
    if (tovi::t_isRTAudioThread)
    {
        // Relaxed: a pure counter, exchanged by the housekeeping tick.
        g_rtServerLogDropped.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    writeToFrameworkLogger ("[SRV] " + line);

    std::lock_guard<std::mutex> guard (serverLogLock());

    const auto path = documentsFile ("ToviServer_debug.log").getFullPathName();
    FILE* file = std::fopen (path.toRawUTF8(), "a");
    if (file == nullptr)
        return;

    const auto text = "[" + serverLogTimestamp (juce::Time::getCurrentTime()) + "] " + line + "\n";
    std::fputs (text.toRawUTF8(), file);
    std::fflush (file);
    std::fclose (file);
}

void attachFrameworkFileLogger()
{
    constexpr juce::int64 maxInitialBytes = 2 * 1024 * 1024;

    // Never deleted: it must outlive every thread that may still log while
    // the process ends, also after it has been detached.
    static juce::FileLogger* logger = new juce::FileLogger (documentsFile ("ToviServer_juce.log"),
                                                            "=== ToviServer JUCE Logger session start ===",
                                                            maxInitialBytes);
    juce::Logger::setCurrentLogger (logger);

    const auto pid = static_cast<long long> (getpid());
    const auto launchMonoNs = static_cast<long long> (tovi::platform::monotonicRawNanos());
    writeToFrameworkLogger ("[JUCE-LOGGER] attached pid=" + juce::String (pid)
                            + " launchMonoNs=" + juce::String (launchMonoNs)
                            + " schemaVersion=1");
}

#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace ToviCommon
{

// How the scans start their threads: runs work on a new thread of its own
// and says whether one started; when none did, work never runs. The scans
// take it as a parameter so that a test can refuse or hold a launch.
// Any thread.
using ThreadLaunch = std::function<bool (std::function<void()> work)>;

// The framework's anonymous thread, juce::Thread::launch.
inline bool launchThread (std::function<void()> work)
{
    return juce::Thread::launch (std::move (work));
}

} // namespace ToviCommon

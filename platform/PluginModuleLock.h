#pragma once

#include <mutex>

namespace tovi::platform
{

// JUCE's Linux VST3 hosting keeps one process-wide list of open plug-in
// modules without a lock of its own. Every in-process scan and every
// creation of a plug-in instance, on whatever thread, holds this lock, so
// that scans, loads and reloads never race on that list. Recursive, because
// a scan may create an instance while it holds it. The one exception is the
// full scan's in-process fallback, whose waiting thread holds it for its
// worker for a bounded time only: a plug-in that hangs there must not keep
// every later load waiting (see InProcessScanFallback).
inline std::recursive_mutex& pluginModuleLock()
{
    static std::recursive_mutex lock;
    return lock;
}

} // namespace tovi::platform

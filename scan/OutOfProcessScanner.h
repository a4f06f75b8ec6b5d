#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace ToviCommon
{

// How the child process of an out-of-process scan ended.
enum class ChildScanEnd
{
    notStarted,         // the child process could not be started
    completed,          // it reported its "DONE:" line
    crashed,            // it ended without "DONE:" and without an exit status of its own
    endedWithoutResult, // it exited by itself, with a non-zero status, without "DONE:"
    timedOut,           // it ran out of time and was killed
    cancelled           // the caller cancelled and it was killed
};

struct OOPScanResult
{
    juce::OwnedArray<juce::PluginDescription> types; // from the "DESC:" lines, in line order
    bool failed = false;                             // no complete result
    ChildScanEnd end = ChildScanEnd::notStarted;

    // Whether a failed file may get one more try inside the server: only when
    // nothing was found and the child did not crash, since a plug-in that
    // brought its child down would bring the server down with it.
    bool allowsInProcessFallback() const noexcept;
};

// The server's side of the child scanning mode: scans one plug-in file or
// bundle in a child copy of the program ("--scan-plugin", "--result-file"),
// waits for it with a time limit while it asks the caller whether to cancel,
// and reads the child's result file. Blocks its calling thread (a scan
// worker, never the message thread) for up to about 93 s; several scans may
// run at once on different threads, each with its own child and result file.
class OutOfProcessScanner
{
public:
    static constexpr juce::uint32 kSvrScanChildTimeoutMs = 90000;
    static constexpr int kSvrScanChildKillWaitMs = 3000;
    static constexpr int kSvrScanChildPollMs = 100;

    struct Limits
    {
        juce::uint32 childTimeoutMs = kSvrScanChildTimeoutMs; // killed once more than this has passed
        int killWaitMs = kSvrScanChildKillWaitMs;
        int pollMs = kSvrScanChildPollMs;
    };

    // The child is a copy of the running program, with the limits above.
    OutOfProcessScanner();

    // Another executable that speaks the child scanning mode, other limits.
    OutOfProcessScanner (juce::File scannerExecutable, Limits limits);

    // Calling thread only. found is set to 0 at once and, when the child has
    // ended, to the number of descriptions read (atomic stores, for a
    // progress display on another thread). shouldCancel, which may be empty,
    // is asked at every poll on this thread; true kills the child and returns
    // an empty, non-failed result.
    OOPScanResult scan (const juce::String& path, std::atomic<int>& found, std::function<bool()> shouldCancel) const;

private:
    juce::File scannerExecutable_;
    Limits limits_;
};

} // namespace ToviCommon

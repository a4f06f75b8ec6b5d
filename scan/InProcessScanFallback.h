#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace ToviCommon
{

// One more try, inside the server, for a plug-in file whose child scan failed
// without finding anything (and did not crash; see OOPScanResult). Each format
// that claims the file scans it on an in-process scan worker of its own while
// the calling thread waits with a bound, so that a plug-in that hangs here
// cannot stop the scan: a worker that does not return in time is abandoned,
// keeps its own job and formats alive, and is never read again.
//
// Runs on the scan's pass thread, never the message thread.
//
// The plug-in module lock (which keeps JUCE's list of open modules safe) is
// taken by the waiting thread on the worker's behalf, never by the worker:
// a worker that hangs inside a plug-in must not keep every later load and
// scan waiting for that lock. The waiting thread gives the lock up when the
// worker returns or after moduleHoldMs, whichever comes first; a worker
// still inside the plug-in then goes on without it.
class InProcessScanFallback
{
public:
    static constexpr juce::uint32 kSvrInProcessScanTimeoutMs = 60000;
    static constexpr juce::uint32 kSvrInProcessScanGraceMs = 30000;
    static constexpr juce::uint32 kSvrInProcessModuleHoldMs = 5000;
    static constexpr int kFirstWaitPollMs = 100;
    static constexpr int kGraceWaitPollMs = 50;

    struct Limits
    {
        juce::uint32 firstWaitMs = kSvrInProcessScanTimeoutMs; // ended early by the stop test
        juce::uint32 graceWaitMs = kSvrInProcessScanGraceMs;   // given even after a stop
        juce::uint32 moduleHoldMs = kSvrInProcessModuleHoldMs; // the module lock, per attempt
    };

    InProcessScanFallback();
    explicit InProcessScanFallback (Limits limits);

    // Blocks for up to firstWaitMs + graceWaitMs per claiming format. shouldStop
    // (may be empty) is asked on this thread during the first wait of each
    // attempt. Returns copies of the descriptions of the first format that
    // yields any, in the order it found them; empty when none does.
    // A plug-in that throws out of its scan yields nothing for that format.
    juce::Array<juce::PluginDescription> scan (const juce::String& path, const std::function<bool()>& shouldStop) const;

    // Any thread: workers that have not returned yet, abandoned ones
    // included (the tests wait for them before their process ends).
    static int runningWorkers() noexcept;

private:
    Limits limits_;
};

} // namespace ToviCommon

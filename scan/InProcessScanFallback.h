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
// Runs on the scan's pass thread, never the message thread. The workers hold
// the plug-in module lock while they scan.
class InProcessScanFallback
{
public:
    static constexpr juce::uint32 kSvrInProcessScanTimeoutMs = 60000;
    static constexpr juce::uint32 kSvrInProcessScanGraceMs = 30000;
    static constexpr int kFirstWaitPollMs = 100;
    static constexpr int kGraceWaitPollMs = 50;

    struct Limits
    {
        juce::uint32 firstWaitMs = kSvrInProcessScanTimeoutMs; // ended early by the stop test
        juce::uint32 graceWaitMs = kSvrInProcessScanGraceMs;   // given even after a stop
    };

    InProcessScanFallback();
    explicit InProcessScanFallback (Limits limits);

    // Blocks for up to firstWaitMs + graceWaitMs per claiming format. shouldStop
    // (may be empty) is asked on this thread during the first wait of each
    // attempt. Returns copies of the descriptions of the first format that
    // yields any, in the order it found them; empty when none does.
    juce::Array<juce::PluginDescription> scan (const juce::String& path, const std::function<bool()>& shouldStop) const;

private:
    Limits limits_;
};

} // namespace ToviCommon

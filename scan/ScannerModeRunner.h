#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace ToviCommon
{

// The child scanning mode: scans one plug-in file on a thread of its own and
// reports what it finds as result lines (ScanResultLines), on standard output
// or written once into a result file, then stops the message loop. A plug-in
// that hangs is cut off by the stall and absolute limits; one that crashes
// takes only this process down.
//
// Always held by a std::shared_ptr: the scan thread keeps the runner (and the
// format it scans with) alive for as long as it runs, even after the
// application has let go. Everything but the scan thread runs on the message
// thread.
class ScannerModeRunner final : public juce::Timer,
                                public std::enable_shared_from_this<ScannerModeRunner>
{
public:
    static constexpr int kScannerTimerMs = 50;
    static constexpr juce::uint32 kScannerAbsoluteTimeoutMs = 60000;
    static constexpr juce::uint32 kScannerStallTimeoutMs = 30000;
    static constexpr int kScannerShutdownWaitMs = 5000;
    static constexpr int kScannerShutdownPollMs = 50;

    // Message thread. An empty result file sends the lines to standard output.
    ScannerModeRunner (const juce::String& pluginPath, const juce::String& resultFile);
    ~ScannerModeRunner() override;

    // Message thread, right after construction: picks the format, launches
    // the scan thread and starts the 50 ms timer.
    void startScanning();

    // Message thread, from the application's shutdown once the message loop
    // has stopped: waits up to timeoutMs for the scan thread to hand over its
    // results. False means that the thread is still inside the plug-in.
    bool waitUntilScanThreadDone (int timeoutMs) const;

    bool isScanThreadDone() const noexcept { return done_.load (std::memory_order_acquire); }

    void timerCallback() override;

private:
    void emit (const juce::String& line);
    void emitUnreportedDescriptions(); // caller holds lock_
    void finish (const juce::String& warnReason);
    void finalFlush();

    // Set by the scan thread once found_ holds everything it found (release,
    // so that a reader that sees it with acquire finds found_ complete).
    std::atomic<bool> done_ { false };
    const juce::String pluginPath_;
    const juce::String resultFile_;
    const bool useResultFile_;
    juce::StringArray pendingLines_;
    juce::AudioPluginFormatManager formatManager_;
    juce::CriticalSection lock_;
    juce::OwnedArray<juce::PluginDescription> found_;
    int emittedCount_ = 0;
    const juce::uint32 startMs_;
    juce::uint32 lastProgressMs_;

    JUCE_DECLARE_NON_COPYABLE (ScannerModeRunner)
};

} // namespace ToviCommon

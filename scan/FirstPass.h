#pragma once

#include "scan/InProcessScanFallback.h"
#include "scan/OutOfProcessScanner.h"
#include "scan/ScanThreadLaunch.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace ToviCommon
{

// The first pass of a full scan: every plug-in file that is not a shell file,
// one after the other, each in a child process watched by a watchdog, with a
// second try inside the server (the in-process fallback) for a file whose
// child failed without finding anything. Knows nothing of windows or
// clients: it reports through its listener and returns what it gathered.
//
// Threads: run blocks its calling thread (the scan's pass thread, never the
// message thread) for the whole pass. Each file's child scan runs on a worker
// thread of its own; a worker that the watchdog gives up on keeps only its
// own job alive and is never read again. The listener's functions and the
// stop test are called on the pass thread; the stop test also on the workers.
class FirstPass
{
public:
    static constexpr juce::uint32 kSvrScanWatchdogMs = 30000;
    static constexpr int kSvrScanTickMs = 100;
    // Periodic progress goes out on every third tick of a file's wait.
    static constexpr int kProgressEveryTicks = 3;
    static constexpr int kMaxDots = 5;

    struct Limits
    {
        juce::uint32 watchdogMs = kSvrScanWatchdogMs;
        int tickMs = kSvrScanTickMs;
    };

    // What the pass tells while it runs; empty functions are not called.
    // current is 1-based, total the number of first-pass files.
    struct Listener
    {
        // A file's scan begins.
        std::function<void (int current, int total, const juce::String& stem)> fileStarted;
        // While the file's child runs: statusText below.
        std::function<void (int current, int total, const juce::String& statusText)> fileProgress;
        // One description that the file yielded: typeText below.
        std::function<void (int current, int total, const juce::String& typeText)> typeFound;
        // Neither the child nor the fallback found anything in the file, or
        // its worker could not be started.
        std::function<void (const juce::String& stem, const juce::String& path)> fileFailed;
    };

    struct Outcome
    {
        juce::Array<juce::PluginDescription> results; // in file order
        int failedCount = 0;
        juce::StringArray shellFiles;                  // those of the split, then any found meanwhile
        bool cancelled = false;                        // the stop test held when the pass ended
    };

    FirstPass();
    // launch starts each file's worker.
    FirstPass (OutOfProcessScanner scanner, InProcessScanFallback fallback, Limits limits,
               ThreadLaunch launch = launchThread);

    // Whether a full scan sets the path aside for the shell-file pass: a
    // Waves shell bundle, or "Waves" anywhere in the path, in any case.
    static bool isShellFile (const juce::String& path);

    // Splits enumerated paths by the shell-file test, keeping their order.
    static void split (const juce::StringArray& paths, juce::StringArray& firstPassFiles, juce::StringArray& shellFiles);

    // The progress text while a file's child runs: "Foo (processing..)", or
    // "Foo (found 3 sub-plugins...)" once the child has reported any.
    static juce::String statusText (const juce::String& stem, int found, int dots);

    // The text of one found description: "Foo~Name.vst3 (2/3)".
    static juce::String typeText (const juce::String& stem, const juce::String& name, int index, int count);

    // Runs the pass over the files. shouldStop is the stop test (the owner
    // gone, or a cancel); it must stay callable from any thread for as long
    // as abandoned workers may run.
    Outcome run (const juce::StringArray& files, const juce::StringArray& shellFiles,
                 const std::function<bool()>& shouldStop, const Listener& listener) const;

private:
    OutOfProcessScanner scanner_;
    InProcessScanFallback fallback_;
    Limits limits_;
    ThreadLaunch launch_;
};

} // namespace ToviCommon

#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

// The process's lock-contention log: how often per second the render threads
// could not take a strip's plug-in lock, appended as text lines to
// Documents/ToviLive/lock_contention.log by a low-class writer thread.
//
// Threads: the message thread appends (the housekeeping tick) and starts and
// stops the writer; the writer thread "ToviContentionLogWriter" takes the
// queue every 200 ms and does all file work. lock_ is held only to push one
// entry or to swap the queue out, never around file input or output. Nothing
// on the real-time path touches this class.
class ToviContentionLog
{
public:
    struct Entry
    {
        juce::int64 time = 0;   // wall-clock ms since 1970 when the entry was made
        int32_t channel = 0;    // strip index 0 to 63
        uint32_t perSecond = 0; // failed try-locks of that strip during the last second
    };

    static constexpr juce::int64 kRotateBytes = 10 * 1024 * 1024;
    static constexpr int kWriterPeriodMs = 200;
    static constexpr int kStopTimeoutMs = 2000;

    // Built on first use, destroyed at process exit (stopping a writer that
    // is still running).
    static ToviContentionLog& getInstance();

    // Message thread (the server object's constructor): points the log at
    // Documents/ToviLive/lock_contention.log, creates the folder and starts
    // a new writer, stopping an earlier one first.
    void start();

    // Message thread (the server object's destructor): signals the writer,
    // waits up to kStopTimeoutMs and deletes it. Entries not yet taken by the
    // writer are not written.
    void stop();

    // Any thread; takes lock_ for one push.
    void append (const Entry& entry);

    // The writer thread: the queued entries, oldest first, leaving the queue empty.
    std::vector<Entry> takePending();

    // A strip's growth in one second is queued only if it is not 0 and at least this.
    uint32_t thresholdPerSec() const noexcept { return thresholdPerSec_; }

    // Message thread.
    bool isWriterRunning() const;

    // One line without its line end: "[2024-01-02 03:04:05] ch5: 3/s"
    // (local time of the entry, strip index + 1, the count).
    static juce::String formatLine (const Entry& entry);

    ToviContentionLog (const ToviContentionLog&) = delete;
    ToviContentionLog& operator= (const ToviContentionLog&) = delete;

private:
    class WriterThread;

    ToviContentionLog();
    ~ToviContentionLog();

    // The writer thread only.
    void rotateIfFull();
    void writeBatch (const std::vector<Entry>& batch);

    juce::CriticalSection lock_;
    std::vector<Entry> pending_;
    uint32_t thresholdPerSec_ = 1;
    juce::File logFile_;
    std::unique_ptr<WriterThread> writer_;
};

#include "diagnostics/ToviContentionLog.h"

#include "platform/ThreadLauncher.h"

class ToviContentionLog::WriterThread final : public juce::Thread
{
public:
    explicit WriterThread (ToviContentionLog& log) : juce::Thread ("ToviContentionLogWriter"), log_ (log) {}

    // Also reached when a stop ran out of time: the step in progress (a
    // 200 ms sleep or one file write) always ends, so this wait is bounded.
    ~WriterThread() override
    {
        signalThreadShouldExit();
        waitForThreadToExit (-1);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            juce::Thread::sleep (kWriterPeriodMs);

            const auto batch = log_.takePending();
            if (batch.empty())
                continue;

            log_.rotateIfFull();
            log_.writeBatch (batch);
        }
    }

private:
    ToviContentionLog& log_;
};

ToviContentionLog& ToviContentionLog::getInstance()
{
    static ToviContentionLog instance;
    return instance;
}

ToviContentionLog::ToviContentionLog() = default;

ToviContentionLog::~ToviContentionLog()
{
    stop();
}

void ToviContentionLog::start()
{
    // The old writer reads logFile_, so it goes before the file changes.
    stop();

    logFile_ = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                   .getChildFile ("ToviLive")
                   .getChildFile ("lock_contention.log");

    const auto folder = logFile_.getParentDirectory();
    if (! folder.isDirectory() && folder.createDirectory().failed())
        juce::Logger::writeToLog ("[WARN]  Failed to create directory [ContentionLog]: " + folder.getFullPathName());

    writer_ = std::make_unique<WriterThread> (*this);
    if (! tovi::platform::startThread (*writer_, tovi::platform::ThreadClass::low))
        juce::Logger::writeToLog ("[WARN]  Failed to start thread [ContentionLog]: " + writer_->getThreadName());
}

void ToviContentionLog::stop()
{
    if (writer_ == nullptr)
        return;

    writer_->signalThreadShouldExit();
    writer_->waitForThreadToExit (kStopTimeoutMs);
    writer_.reset();
}

void ToviContentionLog::append (const Entry& entry)
{
    const juce::ScopedLock guard (lock_);
    pending_.push_back (entry);
}

std::vector<ToviContentionLog::Entry> ToviContentionLog::takePending()
{
    std::vector<Entry> batch;
    const juce::ScopedLock guard (lock_);
    batch.swap (pending_);
    return batch;
}

bool ToviContentionLog::isWriterRunning() const
{
    return writer_ != nullptr && writer_->isThreadRunning();
}

juce::String ToviContentionLog::formatLine (const Entry& entry)
{
    return "[" + juce::Time (entry.time).formatted ("%Y-%m-%d %H:%M:%S") + "] ch"
           + juce::String (entry.channel + 1) + ": " + juce::String (entry.perSecond) + "/s";
}

void ToviContentionLog::rotateIfFull()
{
    if (logFile_ == juce::File() || logFile_.getSize() < kRotateBytes)
        return;

    const auto aside = logFile_.getSiblingFile ("lock_contention_"
                                                + juce::Time::getCurrentTime().formatted ("%Y%m%d_%H%M%S")
                                                + ".log");

    // Moved-aside logs are kept for good: a rotation within the same second
    // as an earlier one must not replace that file, so it counts as a failed
    // move and the live file keeps growing until the next second.
    if (aside.exists())
        return;

    logFile_.moveFileTo (aside);
}

void ToviContentionLog::writeBatch (const std::vector<Entry>& batch)
{
    juce::String text;
    for (const auto& entry : batch)
        text << formatLine (entry) << "\r\n";

    juce::FileOutputStream out (logFile_);
    if (out.failedToOpen())
        return;

    out.writeText (text, false, false, nullptr);
    out.flush();
}

#pragma once

#include "tests/support/StubPluginInstance.h"

#include <atomic>
#include <memory>
#include <ostream>
#include <stdexcept>

namespace tovi::test
{

// Where something happened to an instance: the message thread or another.
enum class OnThread
{
    notYet,
    message,
    other
};

inline void PrintTo (OnThread where, std::ostream* os)
{
    *os << (where == OnThread::notYet ? "not yet" : where == OnThread::message ? "on the message thread"
                                                                               : "on another thread");
}

inline OnThread currentThreadKind()
{
    return juce::MessageManager::existsAndIsCurrentThread() ? OnThread::message : OnThread::other;
}

// An in-process stereo plug-in that notes the thread of its last prepare and
// of its destruction in a record that outlives it. It passes its audio
// through; its prepare throws if asked to.
class ThreadRecordingInstance final : public StubPluginInstance
{
public:
    struct Record
    {
        std::atomic<OnThread> prepared { OnThread::notYet };
        std::atomic<OnThread> destroyed { OnThread::notYet };
    };

    explicit ThreadRecordingInstance (std::shared_ptr<Record> recordToFill, bool prepareThrowsToUse = false)
        : StubPluginInstance (BusesProperties()
                                  .withInput ("In", juce::AudioChannelSet::stereo(), true)
                                  .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
          record (std::move (recordToFill)),
          prepareThrows (prepareThrowsToUse)
    {
    }

    ~ThreadRecordingInstance() override { record->destroyed = currentThreadKind(); }

    static std::unique_ptr<ThreadRecordingInstance> create (const std::shared_ptr<Record>& record,
                                                            bool prepareThrows = false)
    {
        return std::make_unique<ThreadRecordingInstance> (record, prepareThrows);
    }

    const juce::String getName() const override { return "ThreadRecorder"; }

    void prepareToPlay (double, int) override
    {
        record->prepared = currentThreadKind();

        if (prepareThrows)
            throw std::runtime_error ("recording instance prepare");
    }

private:
    std::shared_ptr<Record> record;
    const bool prepareThrows;
};

} // namespace tovi::test

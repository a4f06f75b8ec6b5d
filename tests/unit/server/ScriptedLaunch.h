#pragma once

#include "scan/ScanThreadLaunch.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tovi::test
{

// A thread launcher for the scans whose launches the test decides, from the
// mode set last: started as usual, refused, held until the test lets them
// go, or run at once on the launching thread. Any thread.
class ScriptedLaunch
{
public:
    enum class Mode
    {
        start,
        refuse,
        hold,
        runInline
    };

    void setMode (Mode mode)
    {
        const std::lock_guard lock (state_->mutex);
        state_->mode = mode;
    }

    // Starts every held launch on a thread of its own.
    void releaseHeld()
    {
        std::vector<std::function<void()>> held;
        {
            const std::lock_guard lock (state_->mutex);
            held.swap (state_->held);
        }

        for (auto& work : held)
            juce::Thread::launch (std::move (work));
    }

    int heldCount() const
    {
        const std::lock_guard lock (state_->mutex);
        return static_cast<int> (state_->held.size());
    }

    ToviCommon::ThreadLaunch launcher() const
    {
        return [state = state_] (std::function<void()> work)
        {
            std::unique_lock lock (state->mutex);

            switch (state->mode)
            {
                case Mode::start:  lock.unlock(); return juce::Thread::launch (std::move (work));
                case Mode::refuse: return false;
                case Mode::hold:   state->held.push_back (std::move (work)); return true;
                case Mode::runInline: lock.unlock(); work(); return true;
            }

            return false;
        };
    }

private:
    struct State
    {
        mutable std::mutex mutex;
        Mode mode = Mode::start;
        std::vector<std::function<void()>> held;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace tovi::test

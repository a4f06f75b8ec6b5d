#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace ToviNet
{

template <typename Signature>
class CallbackSlot;

// A std::function member that may be assigned on one thread while other
// threads call it: the server core installs its handlers after the command
// server's threads are already running, and a handler thread must never read
// a std::function while it is being assigned.
//
// Threads: any. A caller takes the installed function with get() and calls
// it without any lock held; a function replaced meanwhile stays alive until
// that call returns.
template <typename Result, typename... Args>
class CallbackSlot<Result (Args...)>
{
public:
    using Function = std::function<Result (Args...)>;

    CallbackSlot() = default;
    CallbackSlot (const CallbackSlot&) = delete;
    CallbackSlot& operator= (const CallbackSlot&) = delete;

    // Installs a function; an empty one (or nullptr) empties the slot.
    CallbackSlot& operator= (Function function)
    {
        auto installed = function ? std::make_shared<const Function> (std::move (function)) : nullptr;

        {
            const std::lock_guard lock (mutex_);
            std::swap (function_, installed);
        }

        // The replaced function (and what it captured) is released here,
        // outside the lock.
        return *this;
    }

    // The installed function, or null when the slot is empty.
    std::shared_ptr<const Function> get() const
    {
        const std::lock_guard lock (mutex_);
        return function_;
    }

    explicit operator bool() const { return get() != nullptr; }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Function> function_;
};

} // namespace ToviNet

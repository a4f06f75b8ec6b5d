#include "server/ClientDialogs.h"

uint32_t ClientDialogs::nextDialogId() noexcept
{
    return nextDialogId_.fetch_add (1, std::memory_order_relaxed);
}

void ClientDialogs::await (uint32_t dialogId, AnswerCallback onAnswer)
{
    pendingDialogCallbacks_[dialogId] = std::move (onAnswer);
}

void ClientDialogs::answer (uint32_t dialogId, int buttonIndex)
{
    const auto entry = pendingDialogCallbacks_.find (dialogId);
    if (entry == pendingDialogCallbacks_.end())
        return;

    // Erased before the call, so that a callback that puts a new dialog
    // under the same id is not lost.
    auto callback = std::move (entry->second);
    pendingDialogCallbacks_.erase (entry);

    if (callback)
        callback (buttonIndex);
}

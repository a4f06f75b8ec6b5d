#include "server/ClientDialogs.h"

#include "net/ToviCommandServer.h"

#include <algorithm>

uint32_t ClientDialogs::nextDialogId() noexcept
{
    return nextDialogId_.fetch_add (1, std::memory_order_relaxed);
}

ToviNet::ServerDialogPayload ClientDialogs::makeRecord (uint32_t dialogId, ToviNet::DialogType type,
                                                        const juce::String& title, const juce::String& message,
                                                        const juce::StringArray& buttons)
{
    ToviNet::ServerDialogPayload record;
    record.dialogId = dialogId;
    record.dialogType = type;

    const auto count = std::min (static_cast<size_t> (buttons.size()), ToviNet::kNetMaxDialogButtons);
    record.buttonCount = static_cast<uint8_t> (count);
    record.title = title;
    record.message = message;

    for (size_t i = 0; i < count; ++i)
        record.buttons[i] = buttons[static_cast<int> (i)];

    return record;
}

uint32_t ClientDialogs::put (ToviNet::ToviCommandServer& commandServer, int clientId, ToviNet::DialogType type,
                             const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                             AnswerCallback onAnswer)
{
    const auto dialogId = nextDialogId();
    pendingDialogCallbacks_[dialogId] = Pending { clientId, std::move (onAnswer) };

    const auto bytes = ToviNet::encodeRecord (makeRecord (dialogId, type, title, message, buttons));
    commandServer.sendCommand (clientId, ToviNet::CommandType::ServerDialog, bytes.data(),
                               static_cast<uint32_t> (bytes.size()));
    return dialogId;
}

void ClientDialogs::answer (int clientId, uint32_t dialogId, int buttonIndex)
{
    const auto entry = pendingDialogCallbacks_.find (dialogId);
    if (entry == pendingDialogCallbacks_.end() || entry->second.clientId != clientId)
        return;

    // Erased before the call, so that a callback that puts a new dialog
    // under the same id is not lost.
    auto callback = std::move (entry->second.onAnswer);
    pendingDialogCallbacks_.erase (entry);

    if (callback)
        callback (buttonIndex);
}

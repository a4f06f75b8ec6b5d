/*
 * Keeps track of the dialogs put to clients, each keyed by an id from a counter. put records the
 * answer callback and then sends the encoded dialog. answer delivers one client's choice once and
 * forgets the entry, and the two connection-end calls drop entries without calling them. The map
 * is used without a lock in this code.
 */
#include "server/ClientDialogs.h"

#include "net/ToviCommandServer.h"

#include <algorithm>

uint32_t ClientDialogs::nextDialogId() noexcept
{
    // Relaxed order is enough, since the id only has to differ from others and orders no other
    // data.
    return nextDialogId_.fetch_add (1, std::memory_order_relaxed);
}

ToviNet::ServerDialogPayload ClientDialogs::makeRecord (uint32_t dialogId, ToviNet::DialogType type,
                                                        const juce::String& title, const juce::String& message,
                                                        const juce::StringArray& buttons)
{
    ToviNet::ServerDialogPayload record;
    record.dialogId = dialogId;
    record.dialogType = type;

    // Buttons beyond kNetMaxDialogButtons are dropped silently; the first ones are kept in order.
    const auto count = std::min (static_cast<size_t> (buttons.size()), ToviNet::kNetMaxDialogButtons);
    record.buttonCount = static_cast<uint8_t> (count);
    record.title = title;
    record.message = message;

    for (size_t i = 0; i < count; ++i)
        record.buttons[i] = buttons[static_cast<int> (i)];

    return record;
}

uint32_t ClientDialogs::put (ToviNet::ToviCommandServer& commandServer,
                             const ToviNet::ToviCommandServer::ClientConnection& client, ToviNet::DialogType type,
                             const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                             AnswerCallback onAnswer)
{
    const auto dialogId = nextDialogId();
    // Recorded before sending, so an answer arriving right after the send finds its entry.
    pendingDialogCallbacks_[dialogId] = Pending { client, std::move (onAnswer) };

    const auto bytes = ToviNet::encodeRecord (makeRecord (dialogId, type, title, message, buttons));
    commandServer.sendCommand (client, ToviNet::CommandType::ServerDialog, bytes.data(),
                               static_cast<uint32_t> (bytes.size()));
    return dialogId;
}

void ClientDialogs::answer (const ToviNet::ToviCommandServer::ClientConnection& from, uint32_t dialogId,
                            int buttonIndex)
{
    const auto entry = pendingDialogCallbacks_.find (dialogId);
    // Only the client the dialog was put to may answer it; a serial of 0 is refused, and an
    // unknown or already answered id is ignored.
    if (entry == pendingDialogCallbacks_.end() || entry->second.client.serial != from.serial || from.serial == 0)
        return;

    // Erased before the call, so that a callback that puts a new dialog
    // under the same id is not lost.
    auto callback = std::move (entry->second.onAnswer);
    pendingDialogCallbacks_.erase (entry);

    if (callback)
        callback (buttonIndex);
}

void ClientDialogs::connectionEnded (uint64_t serial)
{
    // Drops every pending dialog of that client without calling its callback.
    std::erase_if (pendingDialogCallbacks_, [serial] (const auto& entry) { return entry.second.client.serial == serial; });
}

void ClientDialogs::allConnectionsEnded()
{
    pendingDialogCallbacks_.clear();
}

#pragma once

#include "net/ControlRecords.h"
#include "net/ToviCommandServer.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

// The dialogs the server has put to clients and still waits to hear about:
// each carries an id that the client's answer repeats. Only the client that
// a dialog was put to can answer it, once. A dialog that is never answered
// stays until its connection ends or the server object is destroyed, and is
// then dropped without its callback being called.
//
// Message thread only, but for the id counter.
class ClientDialogs
{
public:
    using AnswerCallback = std::function<void (int buttonIndex)>;

    ClientDialogs() = default;
    ClientDialogs (const ClientDialogs&) = delete;
    ClientDialogs& operator= (const ClientDialogs&) = delete;

    // Any thread: the id for the next dialog (1, 2, ...).
    uint32_t nextDialogId() noexcept;

    // Sends ServerDialog to the client (whether or not it still listens) and
    // remembers what to do when that client answers. Only the first
    // kNetMaxDialogButtons buttons go out; texts longer than their fields
    // are cut. Returns the dialog's id.
    uint32_t put (ToviNet::ToviCommandServer& commandServer, const ToviNet::ToviCommandServer::ClientConnection& client, ToviNet::DialogType type,
                  const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                  AnswerCallback onAnswer);

    // The dialog's record as put puts it on the wire.
    static ToviNet::ServerDialogPayload makeRecord (uint32_t dialogId, ToviNet::DialogType type,
                                                    const juce::String& title, const juce::String& message,
                                                    const juce::StringArray& buttons);

    // Calls and forgets the dialog's callback when from is the connection it
    // was put to; an unknown id, an answered dialog or another connection's
    // answer (a later one in the same slot included) is ignored.
    void answer (const ToviNet::ToviCommandServer::ClientConnection& from, uint32_t dialogId, int buttonIndex);

    // The connection with this serial has ended: its dialogs can never be
    // answered, and are dropped without their callbacks being called.
    void connectionEnded (uint64_t serial);

    // Every connection has ended (the command server stopped, which tells
    // no departure): every dialog is dropped without its callback.
    void allConnectionsEnded();

    // The dialogs that wait for an answer.
    size_t pendingCount() const noexcept { return pendingDialogCallbacks_.size(); }

private:
    struct Pending
    {
        ToviNet::ToviCommandServer::ClientConnection client;
        AnswerCallback onAnswer;
    };

    // Relaxed: only uniqueness matters, nothing is published with the id.
    std::atomic<uint32_t> nextDialogId_ { 1 };
    std::map<uint32_t, Pending> pendingDialogCallbacks_;
};

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

// The dialogs the server has put to clients and still waits to hear about:
// each carries an id that the client's answer repeats. A dialog that is
// never answered stays until the server object is destroyed and is then
// dropped without its callback being called.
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

    // Remembers what to do when the dialog with this id is answered.
    void await (uint32_t dialogId, AnswerCallback onAnswer);

    // Calls and forgets the dialog's callback; an unknown id is ignored.
    void answer (uint32_t dialogId, int buttonIndex);

private:
    // Relaxed: only uniqueness matters, nothing is published with the id.
    std::atomic<uint32_t> nextDialogId_ { 1 };
    std::map<uint32_t, AnswerCallback> pendingDialogCallbacks_;
};

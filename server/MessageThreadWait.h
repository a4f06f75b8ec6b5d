#pragma once

#include "server/MessageThreadPost.h"

#include <functional>

// How a client handler thread has the message thread do something for it:
// work that must run there (plug-in instances are created there, and a VST3
// plug-in's state is read and written there, under the framework's message
// lock, which must never be waited for while a strip's plug-in lock is held).
//
// Posts work and waits for it at most timeoutMs, less when the calling
// thread is told to exit (its command server stops, often from the message
// thread, which then cannot run the work; the client is gone anyway). True
// when the work ended in time: it ran, threw, or was dropped unrun because
// the server object is gone. Exceptions never leave the work: work that must
// report one catches it itself. Work that timed out still runs later, so
// what it writes must be shared with the waiter and guarded.
//
// Any thread but the message thread.
bool runOnMessageThreadAndWait (const PostToMessageThread& post, std::function<void()> work, int timeoutMs);

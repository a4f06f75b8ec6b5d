#pragma once

#include <functional>

// Runs one step of a worker thread on the message thread and waits until it
// has run; on the message thread itself it runs the step at once. The window's
// controls and the message thread's timers are only touched there.
//
// The wait ends early, with the step never run, when the worker is a
// juce::Thread that is asked to exit before the message thread has begun the
// step: the server object's destructor asks so while it waits, on the
// message thread, for its worker, where the step could never run. Returns
// whether the step ran. Any thread.
bool runOnMessageThread (std::function<void()> step);

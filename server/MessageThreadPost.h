#pragma once

#include <functional>

// How a handler hands work to the message thread: the work runs there, after
// everything posted before it, provided that its owner (the server object)
// still exists then; otherwise it is destroyed without running. Work whose
// waiter must hear of it either way signals from a destructor of something
// it captures. Callable from any thread.
using PostToMessageThread = std::function<void (std::function<void()> work)>;

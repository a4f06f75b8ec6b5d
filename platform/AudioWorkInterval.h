#pragma once

namespace tovi::platform
{

// macOS lets the network receive threads share one audio work interval (an
// audio workgroup), so that the scheduler treats their deadlines together.
// Linux has no such construct: a join always reports "not joined" and the
// thread runs on its own priority alone.

// Joins the calling thread to the process-wide work interval of that
// reverse-DNS name, creating it on first use. Any thread; returns whether the
// thread joined.
bool joinAudioWorkInterval (const char* reverseDnsName) noexcept;

// Leaves the interval again. Call only on a thread whose join succeeded.
void leaveAudioWorkInterval() noexcept;

} // namespace tovi::platform

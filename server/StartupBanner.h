#pragma once

#include <atomic>
#include <string>

namespace tovi
{

// Set by the first server start of the process that reaches the listener.
extern std::atomic<bool> g_startupBannerEmittedServer;

// "[STARTUP-BANNER] role=server schema=1 caps=0x00000003 buildSha=0xcafebabe
// wireHdr=40" and a line feed: what a supervisor reads to identify the build.
std::string startupBannerLine();

// Any thread: writes the banner to standard output and flushes it, once per
// process. Returns whether this call wrote it.
bool printStartupBannerOnce();

} // namespace tovi

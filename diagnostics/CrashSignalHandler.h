#pragma once

#include <signal.h>

// Full path of Documents/ToviServer_crash.log, NUL-terminated (cut to 1023
// bytes). Written once by installCrashSignalHandlers before any handler is
// installed, only read afterwards: the handler cannot build a path itself.
extern char g_crashLogPath[1024];

// Message thread, once, from the server object's constructor right after the
// framework file logger is attached. Fills g_crashLogPath and installs
// toviServerCrashHandler for SIGSEGV, SIGBUS, SIGILL, SIGABRT and SIGFPE
// (SA_SIGINFO | SA_RESTART, empty mask) for the rest of the process.
void installCrashSignalHandlers();

// Runs on the crashing thread. Appends a "=== CRASH sig=..." header and the
// thread's back trace to g_crashLogPath, then restores the default action
// and raises the signal again, so the process still ends by that signal.
// Async-signal-safe: no allocation, no lock, no framework object.
void toviServerCrashHandler (int sig, siginfo_t* info, void* context);

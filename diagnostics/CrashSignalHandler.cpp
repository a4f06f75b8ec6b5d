#include "diagnostics/CrashSignalHandler.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

char g_crashLogPath[1024] = {};

namespace
{

constexpr int kMaxFrames = 64;
constexpr int kCrashSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE };

void storeCrashLogPath (const juce::String& path)
{
    const char* utf8 = path.toRawUTF8();
    const auto length = std::min (std::strlen (utf8), sizeof (g_crashLogPath) - 1);
    std::memcpy (g_crashLogPath, utf8, length);
    g_crashLogPath[length] = '\0';
}

void restoreDefaultAction (int sig)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset (&action.sa_mask);
    sigaction (sig, &action, nullptr);
}

} // namespace

void toviServerCrashHandler (int sig, siginfo_t* info, void*)
{
    const int fd = open (g_crashLogPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    if (fd >= 0)
    {
        void* const addr = info != nullptr ? info->si_addr : nullptr;

        timespec now {};
        clock_gettime (CLOCK_REALTIME, &now);

        // glibc's snprintf formats integer and pointer conversions into the
        // caller's buffer without allocating or locking.
        char header[512];
        const int length = std::snprintf (header, sizeof (header),
                                          "\n=== CRASH sig=%d addr=%p thread=%p time=%ld ===\n",
                                          sig, addr, reinterpret_cast<void*> (pthread_self()),
                                          static_cast<long> (now.tv_sec));
        if (length > 0)
        {
            [[maybe_unused]] const auto written = write (fd, header, (size_t) std::min (length, (int) sizeof (header) - 1));
        }

        void* frames[kMaxFrames];
        const int depth = backtrace (frames, kMaxFrames);
        backtrace_symbols_fd (frames, depth, fd);

        fsync (fd);
        close (fd);
    }

    // The signal stays blocked until this handler returns; then the default
    // action ends the process with it.
    restoreDefaultAction (sig);
    raise (sig);
}

void installCrashSignalHandlers()
{
    storeCrashLogPath (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                           .getChildFile ("ToviServer_crash.log")
                           .getFullPathName());

    // glibc loads its unwinder on the first backtrace call, which allocates:
    // do it here so the handler never does.
    void* warmUp[1];
    backtrace (warmUp, 1);

    for (const int sig : kCrashSignals)
    {
        struct sigaction action {};
        action.sa_sigaction = toviServerCrashHandler;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset (&action.sa_mask);
        sigaction (sig, &action, nullptr);
    }
}

#include "platform/QuitSignals.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tovi::platform
{

namespace
{

// Written by the signal handler, which may only make async-signal-safe calls.
volatile sig_atomic_t quitWriteFd = -1;

void onQuitSignal (int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a quit request: the failed write loses nothing.
    [[maybe_unused]] const auto written = write (quitWriteFd, &byte, 1);
    errno = savedErrno;
}

// Both ends are non-blocking and close on exec (child scans must not inherit
// them); they are made once and never closed.
int quitPipeReadEnd()
{
    static const int readEnd = []
    {
        int fds[2] = { -1, -1 };
        if (pipe2 (fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return -1;

        quitWriteFd = fds[1];
        return fds[0];
    }();

    return readEnd;
}

void installHandler (int signalNumber)
{
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (signalNumber, &action, nullptr);
}

} // namespace

QuitSignals::QuitSignals (std::function<void()> onQuitRequested)
    : onQuitRequested_ (std::move (onQuitRequested)),
      readFd_ (quitPipeReadEnd())
{
    if (readFd_ < 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (readFd_, [this] (int) { drainPipe(); });

    // Replaces JUCE's own SIGINT handler, which only sets a flag that its
    // loop looks at between events, so both signals take the same road.
    installHandler (SIGINT);
    installHandler (SIGTERM);
}

QuitSignals::~QuitSignals()
{
    if (readFd_ >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (readFd_);
}

void QuitSignals::drainPipe()
{
    char buffer[64];
    bool requested = false;

    while (read (readFd_, buffer, sizeof (buffer)) > 0)
        requested = true;

    if (requested && onQuitRequested_)
        onQuitRequested_();
}

} // namespace tovi::platform

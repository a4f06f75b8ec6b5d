// A JUCE window on an X server where no window manager has ever run: the
// server's own Xvfb in every black-box test, and this test's.

#include "platform/WindowManagerAtoms.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr int kDisplayWaitMs = 15000;

// A private Xvfb on a free display number, stopped when the test ends.
class PrivateXvfb
{
public:
    PrivateXvfb()
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;

        pid_ = fork();
        if (pid_ == 0)
        {
            // A test process that Xlib ends on an X error must not leave its
            // display behind.
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            close (fds[0]);
            const auto fd = std::to_string (fds[1]);
            execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", static_cast<char*> (nullptr));
            _exit (127);
        }

        close (fds[1]);
        name_ = readDisplayNumber (fds[0]);
        close (fds[0]);
    }

    ~PrivateXvfb()
    {
        if (pid_ > 0)
        {
            kill (pid_, SIGTERM);
            waitpid (pid_, nullptr, 0);
        }
    }

    // ":N", or empty when Xvfb did not start.
    const std::string& name() const { return name_; }

private:
    static std::string readDisplayNumber (int fd)
    {
        std::string number;
        const auto deadline = juce::Time::getMillisecondCounter() + kDisplayWaitMs;
        char c = 0;

        while (juce::Time::getMillisecondCounter() < deadline && read (fd, &c, 1) == 1 && c != '\n')
            number += c;

        return number.empty() ? std::string() : ":" + number;
    }

    pid_t pid_ = -1;
    std::string name_;
};

} // namespace

TEST (WindowManagerAtoms, TheAtomsOutliveOtherClientsAndTheWindowCallsSucceed)
{
    PrivateXvfb xvfb;
    ASSERT_FALSE (xvfb.name().empty()) << "Xvfb did not start";
    setenv ("DISPLAY", xvfb.name().c_str(), 1);

    tovi::platform::keepWindowManagerAtoms();

    // A client that comes and goes, as JUCE's own connection does: once it
    // has left, the server still knows the atoms.
    Display* first = XOpenDisplay (xvfb.name().c_str());
    ASSERT_NE (first, nullptr);
    XCloseDisplay (first);

    Display* display = XOpenDisplay (xvfb.name().c_str());
    ASSERT_NE (display, nullptr);

    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", True);
    Atom protocolList[] = { XInternAtom (display, "WM_TAKE_FOCUS", True), XInternAtom (display, "WM_DELETE_WINDOW", True) };

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE",
                              "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_FRAME_EXTENTS" })
        EXPECT_NE (XInternAtom (display, name, True), static_cast<Atom> (None)) << name;

    // What JUCE does to every new window, under Xlib's default error handler
    // (this test process is no standalone JUCE application, so JUCE installs
    // none): a missing atom here ends the process with BadAtom.
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 100, 100, 0, 0, 0);
    XChangeProperty (display, window, protocols, XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (protocolList), 2);
    XSync (display, False);

    XDestroyWindow (display, window);
    XCloseDisplay (display);
}

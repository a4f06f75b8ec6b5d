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
constexpr int kDisplayAttempts = 20;

// A private Xvfb, stopped when the test ends, on a free display number from
// a high range: JUCE connects a process without DISPLAY to ":0.0", and test
// processes elsewhere on the machine would die with this display.
class PrivateXvfb
{
public:
    PrivateXvfb()
    {
        juce::Random random;

        for (int attempt = 0; attempt < kDisplayAttempts && name_.empty(); ++attempt)
        {
            const int number = 100 + random.nextInt (30000);
            if (juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
                continue;

            if (start (number))
                name_ = (":" + juce::String (number)).toStdString();
            else
                stop();
        }
    }

    ~PrivateXvfb() { stop(); }

    // ":N", or empty when Xvfb did not start.
    const std::string& name() const { return name_; }

private:
    bool start (int number)
    {
        const auto display = (":" + juce::String (number)).toStdString();

        pid_ = fork();
        if (pid_ == 0)
        {
            // A test process that Xlib ends on an X error must not leave its
            // display behind.
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            execlp ("Xvfb", "Xvfb", display.c_str(), "-nolisten", "tcp", static_cast<char*> (nullptr));
            _exit (127);
        }

        const juce::File socket ("/tmp/.X11-unix/X" + juce::String (number));
        const auto deadline = juce::Time::getMillisecondCounter() + kDisplayWaitMs;

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            if (waitpid (pid_, nullptr, WNOHANG) == pid_)
            {
                pid_ = -1;
                return false;
            }

            if (socket.exists())
                return true;

            juce::Thread::sleep (20);
        }

        return false;
    }

    void stop()
    {
        if (pid_ > 0)
        {
            kill (pid_, SIGTERM);
            waitpid (pid_, nullptr, 0);
            pid_ = -1;
        }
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

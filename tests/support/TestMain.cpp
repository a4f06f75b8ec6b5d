// Test main: each test process runs in a fresh temporary HOME (with a
// Documents folder) that is removed at the end, and with JUCE's message
// manager on the main thread, which is the message thread of the tests.

#include "platform/WindowManagerAtoms.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace
{
// Above the range the test harness draws its private displays from.
constexpr const char* kNoDisplay = ":65000";
} // namespace

int main (int argc, char** argv)
{
    // A server object built by a test scans plug-ins in children of the
    // running program, which here is this test binary: such a child must not
    // run the tests again (and start children of its own). It ends at once,
    // and the scan counts the file as failed.
    for (int i = 1; i < argc; ++i)
        if (std::string (argv[i]) == "--scan-plugin")
            return 3;

    // A write to a reset test socket must fail, not end the test process.
    signal (SIGPIPE, SIG_IGN);

    std::string home = "/tmp/tovi-test-home-XXXXXX";
    if (mkdtemp (home.data()) == nullptr)
        return 2;
    setenv ("HOME", home.c_str(), 1);
    unsetenv ("XDG_DOCUMENTS_DIR");
    unsetenv ("XDG_CONFIG_HOME");

    const juce::File homeFolder (home);
    homeFolder.getChildFile ("Documents").createDirectory();

    // Without DISPLAY, JUCE opens ":0.0", which on a shared machine may be
    // someone else's short-lived Xvfb whose end kills this process. A
    // display number that no X server here uses keeps such a run headless.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        setenv ("DISPLAY", kNoDisplay, 1);

    // Test processes are not standalone JUCE applications, so JUCE leaves
    // Xlib's default error handler in place: a window on a display without
    // a window manager would end the test process.
    tovi::platform::keepWindowManagerAtoms();

    int result = 0;
    {
        testing::InitGoogleTest (&argc, argv);
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    homeFolder.deleteRecursively();
    return result;
}

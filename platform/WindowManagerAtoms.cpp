/*
 * Opens one extra X connection at start-up, interns each listed atom so that it exists, and leaves
 * the connection open so the server keeps them.
 */
#include "platform/WindowManagerAtoms.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace tovi::platform
{

namespace
{

// Every name that JUCE's X11 window system (juce_linux_XWindowSystem.cpp)
// interns with only_if_exists set.
constexpr const char* kAtomsLookedUpIfExisting[] = {
    "WM_PROTOCOLS",
    "WM_TAKE_FOCUS",
    "WM_DELETE_WINDOW",
    "_NET_WM_PING",
    "WM_CHANGE_STATE",
    "WM_STATE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_ABOVE",
    "_NET_FRAME_EXTENTS",
    "_NET_WORKAREA",
    "_MOTIF_WM_HINTS",
    "_WIN_HINTS",
    "KWM_WIN_DECORATION",
    "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
    "_NET_WM_ALLOWED_ACTIONS",
    "_NET_WM_ACTION_RESIZE",
    "_NET_WM_ACTION_FULLSCREEN",
    "_NET_WM_ACTION_MINIMIZE",
    "_NET_WM_ACTION_CLOSE",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_NORMAL",
};

} // namespace

void keepWindowManagerAtoms()
{
    // Static, so a later call returns at once.
    static Display* keeper = nullptr;

    const char* displayName = std::getenv ("DISPLAY");
    // An unset or empty DISPLAY means there is no X server to prepare.
    if (keeper != nullptr || displayName == nullptr || *displayName == '\0')
        return;

    // Deliberately never closed: the atoms must outlive every other client.
    keeper = XOpenDisplay (displayName);
    if (keeper == nullptr)
        return;

    // Passing False for only_if_exists makes the server create any atom it does not know yet.
    for (const char* name : kAtomsLookedUpIfExisting)
        XInternAtom (keeper, name, False);

    // XSync waits until the server has handled every request, so the atoms exist before JUCE
    // connects.
    XSync (keeper, False);
}

} // namespace tovi::platform

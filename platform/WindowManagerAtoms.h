#pragma once

namespace tovi::platform
{

// JUCE 7.0.5 looks some window-manager atoms up "only if they exist" and then
// uses them unchecked: on an X server where no window manager has ever run
// (plain Xvfb) WM_PROTOCOLS is missing, the first window's XChangeProperty
// fails with BadAtom and Xlib's default error handler ends the process.
//
// Call once at the very start of the program, before JUCE opens the display.
// When $DISPLAY names a reachable X server, this creates every atom that JUCE
// looks up that way and keeps its own connection open for the life of the
// process (an X server forgets its atoms when its last client leaves).
// Without a display it does nothing. Main thread only.
void keepWindowManagerAtoms();

} // namespace tovi::platform

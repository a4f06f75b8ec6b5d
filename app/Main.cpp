#include "app/ToviServerApplication.h"

#include "platform/WindowManagerAtoms.h"

JUCE_CREATE_APPLICATION_DEFINE (ToviServerApplication)

int main (int argc, char* argv[])
{
    // Before JUCE opens the display: a window on an X server without a
    // window manager would otherwise end the process.
    tovi::platform::keepWindowManagerAtoms();

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}

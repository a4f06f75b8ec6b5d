#pragma once

#include <juce_core/juce_core.h>

namespace tovi::platform
{

// The program file this process runs, as the kernel knows it
// (/proc/self/exe). Unlike argv[0], which JUCE's currentExecutableFile
// resolves against the working folder, it is right also for a program
// started through PATH or from another folder. When the file cannot be named
// (it was deleted or replaced since the start), the kernel's own link, which
// still runs the same program, stands in. Any thread.
juce::File runningExecutable();

} // namespace tovi::platform

#pragma once

#include <juce_core/juce_core.h>

namespace tovi::platform
{

// The version of the running operating system, the counterpart of a Mac's
// product version: on Linux the kernel release (uname -r). Empty when the
// system does not tell. Any thread.
juce::String operatingSystemProductVersion();

} // namespace tovi::platform

/*
 * Reads the kernel release from uname; when uname fails the result is empty.
 */
#include "platform/OperatingSystemVersion.h"

#include <sys/utsname.h>

namespace tovi::platform
{

juce::String operatingSystemProductVersion()
{
    utsname names {};

    if (::uname (&names) != 0)
        return {};

    return juce::String::fromUTF8 (names.release);
}

} // namespace tovi::platform

#pragma once

#include <juce_core/juce_core.h>

namespace tovi::platform
{

// What a path names once links are followed. A named pipe, a device or a
// socket is `other`: reading one may block without end or never end.
enum class FileKind
{
    missing,
    regularFile,
    folder,
    other
};

// Any thread; a dangling link is missing.
FileKind kindOf (const juce::File& file);

} // namespace tovi::platform

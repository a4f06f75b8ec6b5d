#pragma once

#include <juce_core/juce_core.h>

namespace tovi::platform
{

// The VST3 folders of this platform itself, searched after the folders the
// scan names for every platform: ~/.vst3, /usr/local/lib/vst3, /usr/lib/vst3.
// Any thread.
juce::Array<juce::File> nativeVst3Folders();

// The folder inside a bundle's Contents that holds the plug-in binary on this
// platform, as "MacOS" does on macOS: "x86_64-linux" (or the machine's own
// architecture), where the binary is <stem>.so. Any thread.
juce::String bundleBinaryFolderName();

} // namespace tovi::platform

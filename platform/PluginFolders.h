#pragma once

#include <juce_core/juce_core.h>

namespace tovi::platform
{

// The user's own VST3 folder on this platform, ~/.vst3: the first of the
// native folders, and the one whose bundles clients may list and copy.
// Any thread.
juce::File userVst3Folder();

// The VST3 folders of this platform itself, searched after the folders the
// scan names for every platform: ~/.vst3, /usr/local/lib/vst3, /usr/lib/vst3.
// Any thread.
juce::Array<juce::File> nativeVst3Folders();

// The folder inside a bundle's Contents that holds the plug-in binary on this
// platform, as "MacOS" does on macOS: "x86_64-linux" (or the machine's own
// architecture), where the binary is <stem>.so. Any thread.
juce::String bundleBinaryFolderName();

// Where a bundle may keep its binary, in the order to look: this platform's
// Contents/<bundleBinaryFolderName>/<stem>.so, then macOS's
// Contents/MacOS/<stem>, <stem> being the bundle's name without its
// extension. Any thread.
juce::Array<juce::File> bundleBinaryCandidates (const juce::File& bundle);

} // namespace tovi::platform

#pragma once

#include <juce_core/juce_core.h>

namespace tovi::test
{

// The temporary HOME this test process runs in (made by the test main, so
// that no test touches the real home folder), and its Documents folder.
juce::File tempHome();
juce::File documentsFolder();

// Reads a whole text file; empty when it does not exist.
juce::String readFile (const juce::File& file);

} // namespace tovi::test

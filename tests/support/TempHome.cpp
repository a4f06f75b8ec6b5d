/*
 * Finds the test's temporary home and Documents folders and reads text files, giving an empty
 * string for a missing file.
 */
#include "tests/support/TempHome.h"

#include <cstdlib>

namespace tovi::test
{

juce::File tempHome()
{
    // Read straight from HOME, which the test main points at its temporary folder.
    return juce::File (juce::String::fromUTF8 (std::getenv ("HOME")));
}

juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

juce::String readFile (const juce::File& file)
{
    return file.existsAsFile() ? file.loadFileAsString() : juce::String();
}

} // namespace tovi::test

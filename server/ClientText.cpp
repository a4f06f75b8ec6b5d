/*
 * Reads a fixed-size text field and drops its trailing white space.
 */
#include "server/ClientText.h"

#include "net/WireText.h"

juce::String clientTextFromBytes (const char* bytes, std::size_t fieldSize)
{
    return ToviNet::decodeWireText ({ bytes, fieldSize }).trimEnd();
}

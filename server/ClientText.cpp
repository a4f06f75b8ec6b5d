#include "server/ClientText.h"

#include <algorithm>

juce::String clientTextFromBytes (const char* bytes, std::size_t fieldSize)
{
    const auto length = static_cast<int> (std::find (bytes, bytes + fieldSize, '\0') - bytes);

    if (juce::CharPointer_UTF8::isValidString (bytes, length))
        return juce::String::fromUTF8 (bytes, length).trimEnd();

    juce::String text;
    text.preallocateBytes (static_cast<size_t> (length) * 2);

    for (int i = 0; i < length; ++i)
        text += juce::String::charToString (static_cast<juce::juce_wchar> (static_cast<unsigned char> (bytes[i])));

    return text.trimEnd();
}

#pragma once

#include "tests/support/TempHome.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tovi::test
{

// Bytes written out as hexadecimal pairs separated by blanks ("03 00 00 00").
inline std::vector<uint8_t> hexBytes (const std::string& text)
{
    std::vector<uint8_t> bytes;
    juce::StringArray pairs;
    pairs.addTokens (juce::String (text), " \n", "");
    pairs.removeEmptyStrings();

    for (const auto& pair : pairs)
        bytes.push_back (static_cast<uint8_t> (pair.getHexValue32()));

    return bytes;
}

// count zero bytes.
inline std::vector<uint8_t> zeros (size_t count)
{
    return std::vector<uint8_t> (count, 0);
}

// The bytes of a C string, as they are, without its terminator.
inline std::vector<uint8_t> textBytes (const char* text)
{
    return { text, text + std::strlen (text) };
}

inline std::vector<uint8_t> joined (std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;

    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());

    return all;
}

inline std::vector<uint8_t> slice (const std::vector<uint8_t>& bytes, size_t offset, size_t count)
{
    return { bytes.begin() + static_cast<std::ptrdiff_t> (offset),
             bytes.begin() + static_cast<std::ptrdiff_t> (offset + count) };
}

// The server log's lines (without their time stamps) that start with prefix.
inline juce::StringArray serverLogLinesStartingWith (const juce::String& prefix)
{
    juce::StringArray lines;
    lines.addLines (readFile (documentsFolder().getChildFile ("ToviServer_debug.log")));

    juce::StringArray found;

    for (const auto& line : lines)
        if (const auto text = line.fromFirstOccurrenceOf ("] ", false, false); text.startsWith (prefix))
            found.add (text);

    return found;
}

} // namespace tovi::test

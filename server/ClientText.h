#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>

// Text from a fixed-size field that a peer or the system filled: the field's
// bytes up to its first zero byte, or all of them when it has none (a client
// may fill the field to the last byte), decoded by ToviNet::decodeWireText
// (UTF-8, else Latin-1). Trailing white space is removed; leading white
// space stays. Pure function: any thread.
juce::String clientTextFromBytes (const char* bytes, std::size_t fieldSize);

template <std::size_t N>
juce::String clientTextFromField (const std::array<char, N>& field)
{
    return clientTextFromBytes (field.data(), N);
}

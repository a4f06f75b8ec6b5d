#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>

// Text from a fixed-size field that a peer or the system filled: the field's
// bytes up to its first zero byte, or all of them when it has none (a client
// may fill the field to the last byte). The protocol's texts are UTF-8; a
// field that is not valid UTF-8 is read byte by byte as Latin-1, so that
// every byte still stands for one character. Trailing white space is
// removed; leading white space stays. Pure function: any thread.
juce::String clientTextFromBytes (const char* bytes, std::size_t fieldSize);

template <std::size_t N>
juce::String clientTextFromField (const std::array<char, N>& field)
{
    return clientTextFromBytes (field.data(), N);
}

#pragma once

// Expected wire bytes written out by hand: a zero-filled message of a given
// size with hand-written hex or text placed at the offsets the protocol's
// tables give.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::test
{

using Bytes = std::vector<std::uint8_t>;

// "49 56 4f 54" or "49564f54": blanks are only for reading.
inline Bytes fromHex (std::string_view hex)
{
    Bytes bytes;
    std::string digits;

    for (char c : hex)
        if (c != ' ')
            digits += c;

    if (digits.size() % 2 != 0)
        throw std::invalid_argument ("odd number of hex digits");

    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back (static_cast<std::uint8_t> (std::stoul (digits.substr (i, 2), nullptr, 16)));

    return bytes;
}

struct Placed
{
    std::size_t offset;
    Bytes bytes;
};

inline Placed hexAt (std::size_t offset, std::string_view hex)   { return { offset, fromHex (hex) }; }
inline Placed textAt (std::size_t offset, std::string_view text) { return { offset, Bytes (text.begin(), text.end()) }; }

inline Bytes zeroFilled (std::size_t size, std::initializer_list<Placed> placed)
{
    Bytes bytes (size, 0);

    for (const auto& p : placed)
    {
        if (p.offset + p.bytes.size() > size)
            throw std::out_of_range ("placed bytes run past the end of the message");

        std::copy (p.bytes.begin(), p.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t> (p.offset));
    }

    return bytes;
}

} // namespace tovi::test

#include "net/WireText.h"

#include <string>

namespace ToviNet
{

namespace
{

// Bytes 10xxxxxx continue the character that began before them.
bool isContinuationByte (char c) noexcept
{
    return (static_cast<unsigned char> (c) & 0xC0) == 0x80;
}

// A UTF-8 character is at most four bytes long.
constexpr std::size_t kMaxContinuationBytes = 3;

} // namespace

std::size_t utf8PrefixLength (std::string_view utf8, std::size_t maxBytes) noexcept
{
    const auto length = std::min (utf8.find ('\0'), utf8.size());

    if (length <= maxBytes)
        return length;

    auto cut = maxBytes;

    for (std::size_t stepped = 0; stepped < kMaxContinuationBytes && cut > 0 && isContinuationByte (utf8[cut]); ++stepped)
        --cut;

    return cut;
}

juce::String decodeWireText (std::string_view bytes)
{
    // JUCE's length-bounded UTF-8 reader may step past the end of a
    // character cut short; a zero-terminated copy stops it at the terminator.
    const std::string terminated (bytes);
    return juce::String (juce::CharPointer_UTF8 (terminated.c_str()));
}

} // namespace ToviNet

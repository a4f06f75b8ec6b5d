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

// The length of the well-formed UTF-8 character at the start of text, or 0
// when it is not one. Overlong forms, surrogates and code points above
// U+10FFFF are refused: JUCE sizes a string by decoding it but copies its
// bytes as they are, so any byte sequence that decodes to something else
// than it spells (an overlong zero above all) would overrun the copy.
std::size_t wellFormedCharacterLength (std::string_view text) noexcept
{
    const auto byte = [&] (std::size_t i) { return static_cast<unsigned char> (text[i]); };
    const auto lead = byte (0);

    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte

    if (lead >= 0xC2 && lead <= 0xDF)      { length = 2; }
    else if (lead == 0xE0)                 { length = 3; low = 0xA0; }
    else if (lead == 0xED)                 { length = 3; high = 0x9F; }
    else if (lead >= 0xE1 && lead <= 0xEF) { length = 3; }
    else if (lead == 0xF0)                 { length = 4; low = 0x90; }
    else if (lead >= 0xF1 && lead <= 0xF3) { length = 4; }
    else if (lead == 0xF4)                 { length = 4; high = 0x8F; }
    else                                   { return 0; }

    if (text.size() < length || byte (1) < low || byte (1) > high)
        return 0;

    for (std::size_t i = 2; i < length; ++i)
        if (! isContinuationByte (text[i]))
            return 0;

    return length;
}

bool isWellFormedUtf8 (std::string_view text) noexcept
{
    while (! text.empty())
    {
        const auto length = wellFormedCharacterLength (text);

        if (length == 0)
            return false;

        text.remove_prefix (length);
    }

    return true;
}

// Each byte as the character of the same number, written as UTF-8.
std::string latin1AsUtf8 (std::string_view bytes)
{
    std::string utf8;
    utf8.reserve (bytes.size() * 2);

    for (const auto c : bytes)
    {
        const auto code = static_cast<unsigned char> (c);

        if (code < 0x80)
        {
            utf8.push_back (c);
        }
        else
        {
            utf8.push_back (static_cast<char> (0xC0 | (code >> 6)));
            utf8.push_back (static_cast<char> (0x80 | (code & 0x3F)));
        }
    }

    return utf8;
}

juce::String fromWellFormedUtf8 (std::string_view utf8)
{
    // The begin-end form copies exactly these bytes.
    return juce::String (juce::CharPointer_UTF8 (utf8.data()), juce::CharPointer_UTF8 (utf8.data() + utf8.size()));
}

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
    const auto text = bytes.substr (0, std::min (bytes.find ('\0'), bytes.size()));

    if (text.empty())
        return {};

    if (isWellFormedUtf8 (text))
        return fromWellFormedUtf8 (text);

    const auto converted = latin1AsUtf8 (text);
    return fromWellFormedUtf8 (converted);
}

} // namespace ToviNet

/*
 * Tests WireText<N>, a text field of N bytes as it lies on the wire. Writing keeps at most N-1
 * bytes followed by zeros and drops a UTF-8 character whole if its bytes do not all fit. Reading
 * stops at the first zero or after N-1 bytes. A received field that is not well-formed UTF-8 is
 * read byte by byte as Latin-1. fieldBytes and receivedField let tests compare and plant the raw
 * bytes, padding included.
 */
#include "net/WireText.h"
#include "tests/unit/net/WireBytes.h"

#include <gtest/gtest.h>

using namespace ToviNet;
using tovi::test::Bytes;
using tovi::test::fromHex;

namespace
{

// All N bytes are copied, zero padding included, so a test also checks what follows the text.
template <std::size_t N>
Bytes fieldBytes (const WireText<N>& text)
{
    return Bytes (text.raw().begin(), text.raw().end());
}

// The tests here pass exactly N bytes, as a field arrives off the wire.
template <std::size_t N>
WireText<N> receivedField (const Bytes& bytes)
{
    WireText<N> text;
    std::copy (bytes.begin(), bytes.end(), text.raw().begin());
    return text;
}

} // namespace

TEST (WireText, LongTextIsCutBeforeTheCharacterThatDoesNotFitWhole)
{
    struct Case
    {
        const char* what;
        std::string_view text;
        const char* field; // the 8 bytes of a char[8] field
    };

    using namespace std::string_view_literals;

    // At most 7 text bytes fit before the zero. "abcde게" needs 5 plus 3 bytes, one too many, so
    // the Korean character is dropped whole rather than split. The sv literal keeps the embedded
    // zero in the input, yet only "ab" is stored.
    const Case cases[] = {
        { "short ASCII",                        "abc",                  "616263 0000000000" },
        { "empty",                              "",                     "0000000000000000" },
        { "exactly size less one",              "abcdefg",              "61626364656667 00" },
        { "one byte too long",                  "abcdefgh",             "61626364656667 00" },
        { "two-byte character fits",            "abcde\xc3\xa9",        "6162636465c3a9 00" },
        { "two-byte character cut after lead",  "abcdef\xc3\xa9",       "616263646566 0000" },
        { "Korean fits",                        "a게인",                "61 eab28c ec9db8 00" },
        { "Korean cut between characters",      "ab게인",               "6162 eab28c 000000" },
        { "Korean cut after its second byte",   "abcde게",              "6162636465 000000" },
        { "Korean cut after its lead byte",     "abcdef게",             "616263646566 0000" },
        { "four-byte character fits",           "abc\xf0\x9f\x8e\x9b",  "616263 f09f8e9b 00" },
        { "four-byte character cut",            "abcd\xf0\x9f\x8e\x9b", "61626364 00000000" },
        { "text stops at an embedded zero",     "ab\0cd"sv,             "6162 000000000000" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const WireText<8> field (c.text);
        const auto expected = fromHex (c.field);
        EXPECT_EQ (fieldBytes (field), expected);

        // Each expected field holds a zero, so reading it as a C string gives the kept text, which
        // view and toString must match.
        const auto kept = std::string_view (reinterpret_cast<const char*> (expected.data()));
        EXPECT_EQ (field.view(), kept);
        EXPECT_EQ (field.toString(), juce::String::fromUTF8 (kept.data(), static_cast<int> (kept.size())));
    }
}

TEST (WireText, TextOfTwoHundredBytesArrivesAsItsFirst127AndAZero)
{
    const std::string text (200, 'x');
    // A 128-byte field keeps 127 of the 200 bytes and ends in a zero.
    const WireText<128> errorMessage (text);

    EXPECT_EQ (errorMessage.view(), std::string (127, 'x'));
    EXPECT_EQ (errorMessage.raw()[127], '\0');
}

TEST (WireText, JuceStringsAreCutLikeUtf8Bytes)
{
    // A juce::String is cut on its UTF-8 bytes, the same as a string_view, leaving "ab게".
    const WireText<8> field (juce::String (juce::CharPointer_UTF8 ("ab게인")));
    EXPECT_EQ (fieldBytes (field), fromHex ("6162 eab28c 000000"));
    EXPECT_EQ (field.toString(), juce::String (juce::CharPointer_UTF8 ("ab게")));
}

TEST (WireText, ReceivedFieldYieldsAtMostSizeLessOneBytes)
{
    // With no zero among the 8 bytes, the first 7 are still all that is read.
    const auto full = receivedField<8> (fromHex ("6162636465666768"));
    EXPECT_EQ (full.view(), "abcdefg");
    EXPECT_EQ (full.toString(), "abcdefg");

    // A zero in the first byte makes the field empty, whatever follows it.
    const auto empty = receivedField<8> (fromHex ("0061626364656667"));
    EXPECT_TRUE (empty.isEmpty());
    EXPECT_EQ (empty.toString(), "");
}

TEST (WireText, BytesThatAreNotWellFormedUtf8ReadAsLatin1)
{
    struct Case
    {
        const char* what;
        const char* field; // the 8 bytes of a received char[8] field
        std::u32string expected;
    };

    // Only the well-formed rows, including U+10FFFF, decode as UTF-8. In every other row the whole
    // field turns into Latin-1, not just the bad bytes: in "character cut short", 'a' and 'b' are
    // followed by 0xEC and 0x9D as two characters.
    const Case cases[] = {
        { "well-formed Korean",          "61 eab28c ec9db8 00", U"a\uAC8C\uC778" },
        { "character cut short",         "6162 ec9d 00 b8b8b8", U"ab\u00EC\u009D" },
        { "lone continuation byte",      "80 414141 00000000",  U"\u0080AAA" },
        { "overlong zero",               "c080 41 0000000000",  U"\u00C0\u0080A" },
        { "overlong slash",              "e080af 00 00000000",  U"\u00E0\u0080\u00AF" },
        { "surrogate half",              "eda080 00 00000000",  U"\u00ED\u00A0\u0080" },
        { "above U+10FFFF",              "f4908080 00000000",   U"\u00F4\u0090\u0080\u0080" },
        { "no UTF-8 at all, no zero",    "fffe80bfc0414243",    U"\u00FF\u00FE\u0080\u00BF\u00C0AB" },
        { "largest code point",          "f48fbfbf 00000000",   U"\U0010FFFF" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto text = receivedField<8> (fromHex (c.field)).toString();
        const juce::String expected (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (c.expected.c_str())));
        EXPECT_EQ (text, expected);
        // Whatever bytes arrived, the resulting string holds valid UTF-8.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), static_cast<int> (text.getNumBytesAsUTF8())));
    }
}

#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ToviNet
{

// How many leading bytes of a UTF-8 text fit in maxBytes: the text stops at
// its first zero byte, and a longer text is cut in front of the character
// that would not fit whole, so that a field never ends in half a character.
std::size_t utf8PrefixLength (std::string_view utf8, std::size_t maxBytes) noexcept;

// The one way a text from the network becomes a juce::String: the bytes up
// to the first zero (all of them when there is none). Well-formed UTF-8 is
// read as such; anything else (a character cut short, an overlong form, a
// stray byte) makes the whole text read byte by byte as Latin-1, so every
// byte still stands for one character. Never reads past the given bytes.
// Pure function: any thread.
juce::String decodeWireText (std::string_view bytes);

// A fixed-size text field of a wire record: UTF-8, at most N - 1 bytes of
// text, zero-filled behind it. Built from a longer text it keeps the longest
// prefix of whole characters that fits. Read back, it yields the bytes up to
// the first zero and never more than N - 1, whatever the last byte of a
// received field holds. Plain value type, no thread contract.
template <std::size_t N>
class WireText
{
public:
    static_assert (N >= 2, "a text field needs room for one byte and its terminator");
    static constexpr std::size_t kMaxBytes = N - 1;

    WireText() noexcept = default;

    WireText (std::string_view utf8) noexcept
    {
        std::copy_n (utf8.data(), utf8PrefixLength (utf8, kMaxBytes), bytes_.data());
    }

    WireText (const char* utf8) noexcept
        : WireText (std::string_view (utf8 != nullptr ? utf8 : ""))
    {
    }

    WireText (const std::string& utf8) noexcept
        : WireText (std::string_view (utf8))
    {
    }

    WireText (const juce::String& text) noexcept
        : WireText (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()))
    {
    }

    std::string_view view() const noexcept
    {
        const auto* begin = bytes_.data();
        return { begin, static_cast<std::size_t> (std::find (begin, begin + kMaxBytes, '\0') - begin) };
    }

    juce::String toString() const         { return decodeWireText (view()); }
    bool isEmpty() const noexcept         { return bytes_[0] == '\0'; }

    // The field's bytes exactly as they travel, for the record codec.
    const std::array<char, N>& raw() const noexcept { return bytes_; }
    std::array<char, N>& raw() noexcept             { return bytes_; }

    bool operator== (const WireText&) const = default;

private:
    std::array<char, N> bytes_ {};
};

} // namespace ToviNet

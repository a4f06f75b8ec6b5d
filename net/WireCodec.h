#pragma once

#include "net/WireText.h"

#include <juce_core/juce_core.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace ToviNet
{

// A wire record: a plain struct whose layout mirrors its bytes on the wire
// (checked by static_asserts beside each record), with
//   kWireSize     its size in bytes,
//   kMinWireSize  (optional) the shortest payload that still decodes; the
//                 missing tail reads as zero,
//   fields (self, io)  every field in wire order, reserved bytes included, so
//                 that encoding and decoding walk the same list.
template <typename Record>
concept WireRecord = requires { { Record::kWireSize } -> std::convertible_to<std::size_t>; };

template <WireRecord Record>
constexpr std::size_t minWireSize() noexcept
{
    if constexpr (requires { Record::kMinWireSize; })
        return Record::kMinWireSize;
    else
        return Record::kWireSize;
}

// Writes fields little-endian whatever the host's byte order. The caller
// provides room for the whole record.
class WireWriter
{
public:
    explicit WireWriter (std::uint8_t* destination) noexcept : out_ (destination) {}

    void operator() (std::uint8_t value) noexcept   { out_[position_++] = value; }
    void operator() (std::uint16_t value) noexcept  { putLittleEndian (value, 2); }
    void operator() (std::uint32_t value) noexcept  { putLittleEndian (value, 4); }
    void operator() (std::uint64_t value) noexcept  { putLittleEndian (value, 8); }
    void operator() (std::int32_t value) noexcept   { (*this) (static_cast<std::uint32_t> (value)); }
    void operator() (float value) noexcept          { (*this) (std::bit_cast<std::uint32_t> (value)); }

    template <typename Enum>
        requires std::is_enum_v<Enum>
    void operator() (Enum value) noexcept
    {
        (*this) (static_cast<std::underlying_type_t<Enum>> (value));
    }

    template <std::size_t N>
    void operator() (const WireText<N>& text) noexcept
    {
        std::memcpy (out_ + position_, text.raw().data(), N);
        position_ += N;
    }

    template <typename Element, std::size_t N>
    void operator() (const std::array<Element, N>& elements) noexcept
    {
        for (const auto& element : elements)
            (*this) (element);
    }

    template <WireRecord Record>
    void operator() (const Record& record) noexcept
    {
        Record::fields (record, *this);
    }

    std::size_t position() const noexcept { return position_; }

private:
    void putLittleEndian (std::uint64_t value, int numBytes) noexcept
    {
        for (int i = 0; i < numBytes; ++i)
            out_[position_++] = static_cast<std::uint8_t> (value >> (8 * i));
    }

    std::uint8_t* out_;
    std::size_t position_ = 0;
};

// Reads fields little-endian whatever the host's byte order. The caller
// guarantees that the whole record's bytes are readable.
class WireReader
{
public:
    explicit WireReader (const std::uint8_t* source) noexcept : in_ (source) {}

    void operator() (std::uint8_t& value) noexcept  { value = in_[position_++]; }
    void operator() (std::uint16_t& value) noexcept { value = juce::ByteOrder::littleEndianShort (next (2)); }
    void operator() (std::uint32_t& value) noexcept { value = juce::ByteOrder::littleEndianInt (next (4)); }
    void operator() (std::uint64_t& value) noexcept { value = juce::ByteOrder::littleEndianInt64 (next (8)); }
    void operator() (std::int32_t& value) noexcept  { value = static_cast<std::int32_t> (juce::ByteOrder::littleEndianInt (next (4))); }
    void operator() (float& value) noexcept         { value = std::bit_cast<float> (juce::ByteOrder::littleEndianInt (next (4))); }

    template <typename Enum>
        requires std::is_enum_v<Enum>
    void operator() (Enum& value) noexcept
    {
        std::underlying_type_t<Enum> underlying {};
        (*this) (underlying);
        value = static_cast<Enum> (underlying);
    }

    template <std::size_t N>
    void operator() (WireText<N>& text) noexcept
    {
        std::memcpy (text.raw().data(), next (N), N);
    }

    template <typename Element, std::size_t N>
    void operator() (std::array<Element, N>& elements) noexcept
    {
        for (auto& element : elements)
            (*this) (element);
    }

    template <WireRecord Record>
    void operator() (Record& record) noexcept
    {
        Record::fields (record, *this);
    }

    std::size_t position() const noexcept { return position_; }

private:
    const std::uint8_t* next (std::size_t numBytes) noexcept
    {
        const auto* field = in_ + position_;
        position_ += numBytes;
        return field;
    }

    const std::uint8_t* in_;
    std::size_t position_ = 0;
};

// Writes the record's kWireSize bytes to destination.
template <WireRecord Record>
void encodeRecordInto (const Record& record, std::uint8_t* destination) noexcept
{
    WireWriter writer (destination);
    writer (record);
    jassert (writer.position() == Record::kWireSize);
}

// The record's bytes as they go on the wire (exactly kWireSize of them).
template <WireRecord Record>
std::vector<std::uint8_t> encodeRecord (const Record& record)
{
    std::vector<std::uint8_t> bytes (Record::kWireSize);
    encodeRecordInto (record, bytes.data());
    return bytes;
}

// Fills `record` from a received payload. False, leaving `record` untouched,
// when the payload is shorter than the record's minimum; bytes beyond the
// record are ignored, and a payload between the minimum and the full size
// reads as if zero-filled to the full size.
template <WireRecord Record>
bool decodeRecord (const void* data, std::size_t size, Record& record)
{
    if (size < minWireSize<Record>() || (data == nullptr && size > 0))
        return false;

    if (size >= Record::kWireSize)
    {
        WireReader reader (static_cast<const std::uint8_t*> (data));
        reader (record);
        jassert (reader.position() == Record::kWireSize);
        return true;
    }

    std::vector<std::uint8_t> padded (Record::kWireSize, 0);
    if (size > 0)
        std::memcpy (padded.data(), data, size);
    WireReader reader (padded.data());
    reader (record);
    return true;
}

} // namespace ToviNet

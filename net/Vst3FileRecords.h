#pragma once

// Records with which clients list the user's VST3 folder and copy plug-in
// files from it. Every record starts zero-filled. The bytes on the wire come
// from the field lists, not from the C++ layout, which pads the 64-bit
// fields of the chunk header and the error.

#include "net/WireCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace ToviNet
{

// The most file bytes one Vst3FileChunk carries.
inline constexpr std::size_t kNetVst3ChunkBytes = 65'536;
inline constexpr std::size_t kNetVst3ListMaxEntries = 512;

// One direct child of the VST3 folder whose name ends in ".vst3".
struct Vst3ListEntry
{
    WireText<256> fileName;
    // A bundle: all its files at any depth; a plain file: its size.
    std::uint64_t totalSize = 0;
    // A plain file's bytes, or a bundle's binary; all zero when there is none.
    std::array<std::uint8_t, 16> md5 {};

    static constexpr std::size_t kWireSize = 280;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.fileName);
        io (self.totalSize);
        io (self.md5);
    }

    bool operator== (const Vst3ListEntry&) const = default;
};

static_assert (sizeof (Vst3ListEntry) == Vst3ListEntry::kWireSize);
static_assert (offsetof (Vst3ListEntry, fileName) == 0);
static_assert (offsetof (Vst3ListEntry, totalSize) == 256);
static_assert (offsetof (Vst3ListEntry, md5) == 264);

// Vst3List (server to client), always sent whole: entries at and beyond
// count are zero. About 140 kB, so it lives on the heap.
struct Vst3ListPayload
{
    // At most kNetVst3ListMaxEntries.
    std::uint32_t count = 0;
    std::array<Vst3ListEntry, kNetVst3ListMaxEntries> entries {};

    static constexpr std::size_t kWireSize = 143'364;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.count);
        io (self.entries);
    }

    bool operator== (const Vst3ListPayload&) const = default;
};

// Vst3FileRequest (client to server): a file or bundle relative to the VST3
// folder, "/" between names. The path may fill all 256 bytes without a
// terminating zero, so it is kept as bytes rather than as a text field.
struct Vst3FileRequestPayload
{
    std::array<std::uint8_t, 256> relativePath {};

    static constexpr std::size_t kWireSize = 256;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.relativePath);
    }

    bool operator== (const Vst3FileRequestPayload&) const = default;
};

static_assert (sizeof (Vst3FileRequestPayload) == Vst3FileRequestPayload::kWireSize);

// The head of a Vst3FileChunk (server to client); `length` bytes of the file
// follow it in the same message.
struct Vst3FileChunkHeader
{
    WireText<256> relativePath;
    std::uint64_t fileSize = 0;
    std::uint32_t offset = 0;
    // 1 to kNetVst3ChunkBytes.
    std::uint32_t length = 0;
    // 1 on the chunk that reaches the end of the file.
    std::uint8_t isLast = 0;
    std::array<std::uint8_t, 3> reserved {};

    static constexpr std::size_t kWireSize = 276;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.relativePath);
        io (self.fileSize);
        io (self.offset);
        io (self.length);
        io (self.isLast);
        io (self.reserved);
    }

    bool operator== (const Vst3FileChunkHeader&) const = default;
};

static_assert (offsetof (Vst3FileChunkHeader, relativePath) == 0);
static_assert (offsetof (Vst3FileChunkHeader, fileSize) == 256);
static_assert (offsetof (Vst3FileChunkHeader, offset) == 264);
static_assert (offsetof (Vst3FileChunkHeader, length) == 268);
static_assert (offsetof (Vst3FileChunkHeader, isLast) == 272);
static_assert (offsetof (Vst3FileChunkHeader, reserved) == 273);

enum class Vst3FileErrorCode : std::uint32_t
{
    // The file or bundle does not exist or cannot be opened.
    cannotOpen = 1
};

// Vst3FileError (server to client).
struct Vst3FileErrorPayload
{
    std::uint64_t reserved = 0;
    Vst3FileErrorCode errorCode = Vst3FileErrorCode::cannotOpen;

    static constexpr std::size_t kWireSize = 12;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.reserved);
        io (self.errorCode);
    }

    bool operator== (const Vst3FileErrorPayload&) const = default;
};

static_assert (offsetof (Vst3FileErrorPayload, reserved) == 0);
static_assert (offsetof (Vst3FileErrorPayload, errorCode) == 8);

} // namespace ToviNet

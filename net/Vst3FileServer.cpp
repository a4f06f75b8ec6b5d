#include "net/Vst3FileServer.h"

#include "net/Vst3FolderListing.h"
#include "platform/FileKind.h"
#include "platform/RegularFileInputStream.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

namespace ToviNet
{

namespace
{
    // The chunks' offsets are 32 bits wide: a larger file would have chunks
    // whose offsets do not fit.
    constexpr std::uint64_t kMaxServableFileBytes = std::uint64_t { std::numeric_limits<std::uint32_t>::max() } + 1;
}

Vst3FileServer::Vst3FileServer (juce::File folder, Sender sender)
    : folder_ (std::move (folder)), send_ (std::move (sender))
{
}

void Vst3FileServer::sendList()
{
    const auto bytes = encodeRecord (*Vst3FolderListing::list (folder_));
    send_ (CommandType::Vst3List, bytes.data(), static_cast<std::uint32_t> (bytes.size()));
}

juce::String Vst3FileServer::acceptedPath (const Vst3FileRequestPayload& request)
{
    const auto& field = request.relativePath;
    const auto path = decodeWireText (std::string_view (reinterpret_cast<const char*> (field.data()), field.size())).trim();

    if (path.isEmpty() || path.contains ("..")
        || path.startsWithChar ('/') || path.startsWithChar ('\\') || path.startsWithChar ('~')
        || (path.length() >= 2 && path[1] == ':'))
        return {};

    return path;
}

void Vst3FileServer::sendRequestedFiles (const Vst3FileRequestPayload& request)
{
    const auto path = acceptedPath (request);

    if (path.isEmpty())
        return;

    // The rules above keep the path below the folder; a path that names the
    // folder itself (".") is refused as well, as it names no plug-in.
    const auto target = folder_.getChildFile (path);

    if (! target.isAChildOf (folder_))
        return;

    // A pipe or a device, or a link to one, is as good as missing: reading
    // it would block or never end (see Vst3FolderListing).
    switch (tovi::platform::kindOf (target))
    {
        case tovi::platform::FileKind::folder:      sendBundle (target, path); break;
        case tovi::platform::FileKind::regularFile: sendVST3FileChunked (target, path); break;
        case tovi::platform::FileKind::missing:
        case tovi::platform::FileKind::other:       sendError(); break;
    }
}

void Vst3FileServer::sendBundle (const juce::File& bundle, const juce::String& path)
{
    Vst3FolderListing::forEachFileBelow (bundle, [&] (const juce::File& file)
    {
        return sendVST3FileChunked (file, path + "/" + file.getRelativePathFrom (bundle));
    });
}

bool Vst3FileServer::sendVST3FileChunked (const juce::File& file, const juce::String& relativePath)
{
    // Also refuses a file swapped for a pipe since it was looked at.
    auto input = tovi::platform::RegularFileInputStream::open (file);

    if (input == nullptr)
        return sendError();

    const auto fileSize = static_cast<std::uint64_t> (std::max<juce::int64> (input->getTotalLength(), 0));

    if (fileSize > kMaxServableFileBytes)
        return sendError();

    chunkMessage_.resize (Vst3FileChunkHeader::kWireSize + kNetVst3ChunkBytes);
    auto* const fileBytes = chunkMessage_.data() + Vst3FileChunkHeader::kWireSize;

    Vst3FileChunkHeader header;
    header.relativePath = relativePath;
    header.fileSize = fileSize;

    // The length read at the start bounds the chunks, so that a file that
    // grows meanwhile still ends with a chunk marked last.
    for (std::uint64_t offset = 0; offset < fileSize;)
    {
        const auto wanted = static_cast<int> (std::min<std::uint64_t> (kNetVst3ChunkBytes, fileSize - offset));
        const auto read = input->read (fileBytes, wanted);

        if (read <= 0)
            return true;

        header.offset = static_cast<std::uint32_t> (offset);
        header.length = static_cast<std::uint32_t> (read);
        offset += static_cast<std::uint64_t> (read);
        header.isLast = offset >= fileSize ? 1 : 0;
        encodeRecordInto (header, chunkMessage_.data());

        if (! send_ (CommandType::Vst3FileChunk, chunkMessage_.data(),
                     static_cast<std::uint32_t> (Vst3FileChunkHeader::kWireSize) + header.length))
            return false;
    }

    return true;
}

bool Vst3FileServer::sendError()
{
    const auto bytes = encodeRecord (Vst3FileErrorPayload {});
    return send_ (CommandType::Vst3FileError, bytes.data(), static_cast<std::uint32_t> (bytes.size()));
}

} // namespace ToviNet

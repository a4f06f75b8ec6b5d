/*
 * Builds the Vst3List record of a folder: list walks the folder's direct children, and describe
 * turns each accepted child into an entry. A bundle's size is the sum over forEachFileBelow's
 * regular files, and its digest is that of its first regular binary candidate. A plain file's size
 * and digest are its own. Every path is checked through kindOf before use, so pipes and devices
 * are never opened.
 */
#include "net/Vst3FolderListing.h"

#include "platform/PluginFolders.h"
#include "platform/RegularFileInputStream.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>

namespace ToviNet
{

namespace
{
    using tovi::platform::FileKind;
    using tovi::platform::kindOf;
    using tovi::platform::RegularFileInputStream;

    // Digests read plug-in binaries of many megabytes; the digest reads its
    // input in small steps, so the file is read through a larger buffer.
    constexpr int kDigestReadBufferBytes = 65'536;
}

std::unique_ptr<Vst3ListPayload> Vst3FolderListing::list (const juce::File& folder)
{
    auto payload = std::make_unique<Vst3ListPayload>();

    if (! folder.isDirectory())
        return payload;

    for (const auto& child : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        // The limit is checked before the name test, so count never passes kNetVst3ListMaxEntries.
        if (payload->count == kNetVst3ListMaxEntries)
            break;

        // JUCE matches wildcards case-sensitively on Linux.
        if (! child.getFile().getFileName().endsWithIgnoreCase (".vst3"))
            continue;

        const auto kind = kindOf (child.getFile());

        if (kind == FileKind::folder || kind == FileKind::regularFile)
            payload->entries[payload->count++] = describe (child.getFile(), kind);
    }

    return payload;
}

void Vst3FolderListing::forEachFileBelow (const juce::File& folder, const std::function<bool (const juce::File&)>& visit)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                            juce::File::FollowSymlinks::noCycles))
        if (kindOf (entry.getFile()) == FileKind::regularFile && ! visit (entry.getFile()))
            return;
}

Vst3ListEntry Vst3FolderListing::describe (const juce::File& child, FileKind kind)
{
    Vst3ListEntry entry;
    entry.fileName = child.getFileName();

    if (kind == FileKind::folder)
    {
        entry.totalSize = totalSizeBelow (child);
        entry.md5 = bundleDigest (child);
    }
    else
    {
        // A negative size is clamped to zero before the unsigned cast, which would otherwise wrap
        // to a huge value.
        entry.totalSize = static_cast<std::uint64_t> (std::max<juce::int64> (child.getSize(), 0));
        entry.md5 = digest (child);
    }

    return entry;
}

std::uint64_t Vst3FolderListing::totalSizeBelow (const juce::File& folder)
{
    std::uint64_t total = 0;

    forEachFileBelow (folder, [&total] (const juce::File& file)
    {
        total += static_cast<std::uint64_t> (std::max<juce::int64> (file.getSize(), 0));
        // Returning true keeps the walk going over every file.
        return true;
    });

    return total;
}

std::array<std::uint8_t, 16> Vst3FolderListing::bundleDigest (const juce::File& bundle)
{
    // The first candidate that is a regular file decides the digest, and later ones are not read.
    // With no such candidate the digest is all zero.
    for (const auto& binary : tovi::platform::bundleBinaryCandidates (bundle))
        if (kindOf (binary) == FileKind::regularFile)
            return digest (binary);

    return {};
}

std::array<std::uint8_t, 16> Vst3FolderListing::digest (const juce::File& file)
{
    std::array<std::uint8_t, 16> bytes {};

    if (auto input = RegularFileInputStream::open (file))
    {
        // The MD5 constructor reads the whole stream, so the buffer sets the step size of the file
        // reads.
        juce::BufferedInputStream buffered (*input, kDigestReadBufferBytes);
        const juce::MD5 md5 (buffered);
        std::copy_n (md5.getChecksumDataArray(), bytes.size(), bytes.begin());
    }

    return bytes;
}

} // namespace ToviNet

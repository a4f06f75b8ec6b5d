#include "net/Vst3FolderListing.h"

#include "platform/PluginFolders.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>

namespace ToviNet
{

namespace
{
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
        if (payload->count == kNetVst3ListMaxEntries)
            break;

        // JUCE matches wildcards case-sensitively on Linux.
        if (child.getFile().getFileName().endsWithIgnoreCase (".vst3"))
            payload->entries[payload->count++] = describe (child.getFile());
    }

    return payload;
}

juce::RangedDirectoryIterator Vst3FolderListing::filesBelow (const juce::File& folder)
{
    return juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::noCycles);
}

Vst3ListEntry Vst3FolderListing::describe (const juce::File& child)
{
    Vst3ListEntry entry;
    entry.fileName = child.getFileName();

    if (child.isDirectory())
    {
        entry.totalSize = totalSizeBelow (child);
        entry.md5 = bundleDigest (child);
    }
    else
    {
        entry.totalSize = static_cast<std::uint64_t> (std::max<juce::int64> (child.getSize(), 0));
        entry.md5 = digest (child);
    }

    return entry;
}

std::uint64_t Vst3FolderListing::totalSizeBelow (const juce::File& folder)
{
    std::uint64_t total = 0;

    for (const auto& file : filesBelow (folder))
        total += static_cast<std::uint64_t> (std::max<juce::int64> (file.getFileSize(), 0));

    return total;
}

std::array<std::uint8_t, 16> Vst3FolderListing::bundleDigest (const juce::File& bundle)
{
    for (const auto& binary : tovi::platform::bundleBinaryCandidates (bundle))
        if (binary.existsAsFile())
            return digest (binary);

    return {};
}

std::array<std::uint8_t, 16> Vst3FolderListing::digest (const juce::File& file)
{
    std::array<std::uint8_t, 16> bytes {};
    juce::FileInputStream input (file);

    if (input.openedOk())
    {
        juce::BufferedInputStream buffered (input, kDigestReadBufferBytes);
        const juce::MD5 md5 (buffered);
        std::copy_n (md5.getChecksumDataArray(), bytes.size(), bytes.begin());
    }

    return bytes;
}

} // namespace ToviNet

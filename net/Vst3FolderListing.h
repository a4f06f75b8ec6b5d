#pragma once

#include "net/Vst3FileRecords.h"
#include "platform/FileKind.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace ToviNet
{

// What clients see of a VST3 folder: its plug-in files and bundles with
// their sizes and digests, and the files inside a bundle. Reads the file
// system on the calling thread (any thread, no lock); every listing is made
// anew, so it shows the folder as it is at the time of the request.
//
// Only regular files and folders count, links followed: a named pipe or a
// device, or a link to one, is passed over as if it were not there, since
// opening a pipe blocks until a writer comes and a device such as /dev/zero
// never ends, either of which would hold the requesting client's handler.
class Vst3FolderListing
{
public:
    // The Vst3List record of the folder: its direct children, files and
    // folders alike and hidden ones too, whose names end in ".vst3" in any
    // case, in the order the file system lists them, at most
    // kNetVst3ListMaxEntries. A missing folder lists nothing. Reads every
    // listed plain file and bundle binary through to digest it.
    static std::unique_ptr<Vst3ListPayload> list (const juce::File& folder);

    // Calls visit with every regular file at any depth below the folder,
    // hidden ones included, in the order the file system lists them, until
    // visit returns false. Links are followed, since a user links builds
    // into the folder, but a link back to a folder already being walked is
    // not walked again.
    static void forEachFileBelow (const juce::File& folder, const std::function<bool (const juce::File&)>& visit);

private:
    // kind: a folder (a bundle) or a regular file.
    static Vst3ListEntry describe (const juce::File& child, tovi::platform::FileKind kind);
    static std::uint64_t totalSizeBelow (const juce::File& folder);
    static std::array<std::uint8_t, 16> bundleDigest (const juce::File& bundle);
    // All zero when the path names no regular file or it cannot be opened.
    static std::array<std::uint8_t, 16> digest (const juce::File& file);
};

} // namespace ToviNet

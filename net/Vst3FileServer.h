#pragma once

#include "net/CommandFrame.h"
#include "net/Vst3FileRecords.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace ToviNet
{

// Answers one client's requests about the user's VST3 folder: the listing,
// and the download of a file or a whole bundle, each file cut into chunks
// of at most kNetVst3ChunkBytes and read one chunk at a time, so that no file
// is ever held whole.
//
// Runs on the requesting client's handler thread and holds no lock of its
// own; every message goes out through one call of the sender, so that other
// clients are served between the chunks of a long download.
class Vst3FileServer
{
public:
    // Sends one message to the requesting client. False once that client is
    // gone, which ends the download.
    using Sender = std::function<bool (CommandType type, const void* data, std::uint32_t size)>;

    Vst3FileServer (juce::File folder, Sender sender);

    // Vst3ListRequest: one Vst3List of the folder.
    void sendList();

    // Vst3FileRequest: the file, or every regular file of the bundle, the
    // request names; Vst3FileError when it does not exist or is neither a
    // regular file nor a folder. A path that is refused (see acceptedPath)
    // gets no answer at all.
    void sendRequestedFiles (const Vst3FileRequestPayload& request);

    // Sends one file as Vst3FileChunk messages under the given path, or
    // Vst3FileError when it is not a regular file, cannot be opened or is too
    // large for the chunks' 32-bit offsets. An empty file sends nothing; a
    // read error ends the file's chunks without one marked last. False once
    // the client is gone.
    bool sendVST3FileChunked (const juce::File& file, const juce::String& relativePath);

    // The path a request names (its text up to the first zero byte, white
    // space trimmed), or an empty text when the request is refused: an empty
    // path, one that contains "..", begins with "/", "\" or "~" (JUCE reads
    // a leading "~" as the home folder), or names a drive ("C:").
    static juce::String acceptedPath (const Vst3FileRequestPayload& request);

private:
    void sendBundle (const juce::File& bundle, const juce::String& path);
    bool sendError();

    juce::File folder_;
    Sender send_;
    // One chunk message, header and file bytes, reused for every chunk.
    std::vector<std::uint8_t> chunkMessage_;
};

} // namespace ToviNet

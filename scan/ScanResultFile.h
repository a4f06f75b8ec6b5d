#pragma once

#include <juce_core/juce_core.h>

namespace ToviCommon
{

// The result file of a child scan: written once, at the end of the scan, so
// that the server sees either no file or a complete one. Any thread.
struct ScanResultFile
{
    static constexpr int kWriteBufferBytes = 16384;

    // Writes the lines as UTF-8 without a byte-order mark, each ended by CR LF,
    // into a hidden temporary file beside the target that then replaces it;
    // the target's missing folders are created first. Returns false, leaving
    // the target untouched, when the file cannot be written whole.
    static bool write (const juce::File& target, const juce::StringArray& lines);
};

} // namespace ToviCommon

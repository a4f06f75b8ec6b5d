#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tovi::platform
{

// Reads a regular file, and nothing else. juce::FileInputStream opens
// whatever the path names: on a named pipe its open blocks until a writer
// comes, and a device such as /dev/zero never ends. This stream opens without
// waiting and keeps the file only when the opened descriptor is a regular
// file, so a path swapped for a pipe after a check is refused as well.
// Links are followed. One thread at a time.
class RegularFileInputStream final : public juce::InputStream
{
public:
    // Null when the path names no regular file or it cannot be opened.
    static std::unique_ptr<RegularFileInputStream> open (const juce::File& file);

    ~RegularFileInputStream() override;

    // The file's length when it was opened.
    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

private:
    RegularFileInputStream (int descriptor, juce::int64 length);

    const int descriptor_;
    const juce::int64 length_;
    juce::int64 position_ = 0;

    JUCE_DECLARE_NON_COPYABLE (RegularFileInputStream)
};

} // namespace tovi::platform

/*
 * Opens a path without blocking, keeps it only as a regular file, and reads the raw descriptor
 * while tracking the position itself.
 */
#include "platform/RegularFileInputStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi::platform
{

std::unique_ptr<RegularFileInputStream> RegularFileInputStream::open (const juce::File& file)
{
    // O_NONBLOCK makes the open of a pipe return at once; on a regular file
    // it changes nothing.
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
        return nullptr;

    struct stat info {};

    // fstat checks the opened descriptor, not the path; on refusal it is closed here, since no
    // stream will own it.
    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (descriptor);
        return nullptr;
    }

    // The length is taken once; a file that later grows or shrinks keeps it for getTotalLength and
    // isExhausted.
    return std::unique_ptr<RegularFileInputStream> (new RegularFileInputStream (descriptor, info.st_size));
}

RegularFileInputStream::RegularFileInputStream (int descriptor, juce::int64 length)
    : descriptor_ (descriptor), length_ (length)
{
}

RegularFileInputStream::~RegularFileInputStream()
{
    ::close (descriptor_);
}

juce::int64 RegularFileInputStream::getTotalLength()
{
    return length_;
}

bool RegularFileInputStream::isExhausted()
{
    return position_ >= length_;
}

int RegularFileInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (maxBytesToRead <= 0)
        return 0;

    for (;;)
    {
        const auto bytesRead = ::read (descriptor_, destBuffer, static_cast<size_t> (maxBytesToRead));

        if (bytesRead >= 0)
        {
            // A 100-byte file read 64 at a time gives 64, then 36, leaving position 100 and the
            // stream exhausted.
            position_ += bytesRead;
            return static_cast<int> (bytesRead);
        }

        // A read error ends the stream, as it does in juce::FileInputStream.
        if (errno != EINTR)
            return 0;
    }
}

juce::int64 RegularFileInputStream::getPosition()
{
    return position_;
}

bool RegularFileInputStream::setPosition (juce::int64 newPosition)
{
    // position_ changes only when lseek succeeds, so a failed seek keeps it in step with the
    // descriptor.
    if (::lseek (descriptor_, static_cast<off_t> (newPosition), SEEK_SET) < 0)
        return false;

    position_ = newPosition;
    return true;
}

} // namespace tovi::platform

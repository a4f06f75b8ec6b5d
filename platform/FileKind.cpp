/*
 * Classifies a path with stat, which follows links, so a link reports the kind of its target.
 */
#include "platform/FileKind.h"

#include <sys/stat.h>

namespace tovi::platform
{

FileKind kindOf (const juce::File& file)
{
    struct stat info {};

    // Any stat failure counts as missing.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return FileKind::missing;

    if (S_ISREG (info.st_mode))
        return FileKind::regularFile;

    return S_ISDIR (info.st_mode) ? FileKind::folder : FileKind::other;
}

} // namespace tovi::platform

#include "scan/ScanResultFile.h"

namespace ToviCommon
{

bool ScanResultFile::write (const juce::File& target, const juce::StringArray& lines)
{
    // A folder that cannot be made shows as a temporary file that cannot be opened.
    target.getParentDirectory().createDirectory();

    const auto content = lines.joinIntoString ("\n") + "\n";
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile(), kWriteBufferBytes);

        if (! out.openedOk())
            return false;

        // A short write must not turn into a result file that looks complete
        // up to where the disk ran out.
        if (! out.writeText (content, false, false, "\r\n"))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

} // namespace ToviCommon

/*
 * Tests ScanResultFile::write, which takes a target file and a list of lines and reports success
 * as a bool. The bytes on disk must be each line followed by CR LF, with no byte-order mark.
 * Missing parent folders must be created, and an earlier, longer file must be replaced whole. A
 * failed write must leave neither the target nor a hidden temporary file behind.
 */
#include "scan/ScanResultFile.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

using ToviCommon::ScanResultFile;

namespace
{

// Reads the whole file as raw bytes, so comparisons see line ends and any leading mark exactly as
// written.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Builds the expected bytes from a C string, leaving out its terminating zero.
juce::MemoryBlock bytes (const char* text) { return juce::MemoryBlock (text, std::strlen (text)); }

} // namespace

TEST (ScanResultFile, WritesCrLfLinesWithoutBomIntoNewFolders)
{
    const auto folder = tovi::test::tempHome().getChildFile ("results/deeper");
    const auto target = folder.getChildFile ("r.txt");

    ASSERT_TRUE (ScanResultFile::write (target, { "DESC:x", juce::String (juce::CharPointer_UTF8 ("WARN:\xe2\x80\x94")), "DONE:1" }));

    EXPECT_EQ (bytesOf (target), bytes ("DESC:x\r\nWARN:\xe2\x80\x94\r\nDONE:1\r\n"));
    // The hidden temporary file has become the target: nothing else is left.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    // Counting again with hidden files included shows that no hidden temporary file stayed beside
    // the target.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (ScanResultFile, ReplacesAnEarlierFileWhole)
{
    const auto target = tovi::test::tempHome().getChildFile ("r.txt");
    target.replaceWithText ("a much longer earlier content that must not survive\n");

    ASSERT_TRUE (ScanResultFile::write (target, { "DONE:0" }));
    EXPECT_EQ (bytesOf (target), bytes ("DONE:0\r\n"));
}

TEST (ScanResultFile, LeavesNothingWhenTheFolderCannotBeMade)
{
    const auto blocker = tovi::test::tempHome().getChildFile ("blocker");
    blocker.replaceWithText ("a file where a folder should be");
    const auto target = blocker.getChildFile ("r.txt");

    EXPECT_FALSE (ScanResultFile::write (target, { "DONE:0" }));
    EXPECT_FALSE (target.exists());
    // The pattern ".*" matches dot-named files, so a count of zero means no hidden temporary file
    // was left in the home folder.
    EXPECT_EQ (tovi::test::tempHome().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

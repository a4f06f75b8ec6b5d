// Reading what a path names only when it is a regular file: a named pipe
// would block the opener until a writer comes, and a device may never end.

#include "platform/FileKind.h"
#include "platform/RegularFileInputStream.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tovi::platform::FileKind;
using tovi::platform::kindOf;
using tovi::platform::RegularFileInputStream;

// Each test gets a fresh folder with one entry of every kind the stream must tell apart: a
// ten-byte regular file, a folder, a named pipe, a link to the zero device, a link to the regular
// file, and a link to a name that never exists.
class RegularFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = tovi::test::tempHome().getChildFile ("regular-file-test");
        // Removing what an earlier run left behind keeps mkfifo and the link creation from failing
        // on names that already exist.
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());

        ASSERT_TRUE (folder.getChildFile ("plain").replaceWithText ("some bytes"));
        ASSERT_TRUE (folder.getChildFile ("folder").createDirectory());
        // mkfifo returns 0 on success. Mode 0600 gives read and write access to the owner only.
        ASSERT_EQ (::mkfifo (folder.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
        ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (folder.getChildFile ("zero"), false));
        ASSERT_TRUE (folder.getChildFile ("plain").createSymbolicLink (folder.getChildFile ("link"), false));
        // Nothing named "gone" is ever created, so this link dangles.
        ASSERT_TRUE (folder.getChildFile ("gone").createSymbolicLink (folder.getChildFile ("dangling"), false));
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};

TEST_F (RegularFileTest, KindsFollowLinks)
{
    // Links are judged by their targets. "link" is a regular file, "zero" is a device and so
    // other, and "dangling" is missing just like a name that was never made.
    const std::pair<const char*, FileKind> cases[] = {
        { "plain", FileKind::regularFile },
        { "link", FileKind::regularFile },
        { "folder", FileKind::folder },
        { "pipe", FileKind::other },
        { "zero", FileKind::other },
        { "dangling", FileKind::missing },
        { "absent", FileKind::missing },
    };

    for (const auto& [name, kind] : cases)
        EXPECT_EQ (kindOf (folder.getChildFile (name)), kind) << name;
}

TEST_F (RegularFileTest, OnlyRegularFilesOpenAndAPipeNeverBlocksTheOpen)
{
    for (const auto* name : { "plain", "link" })
    {
        auto input = RegularFileInputStream::open (folder.getChildFile (name));
        ASSERT_NE (input, nullptr) << name;
        // "some bytes" is ten characters, and reading through the link gives the same length as
        // reading the plain file.
        EXPECT_EQ (input->getTotalLength(), 10);
        EXPECT_EQ (input->readEntireStreamAsString(), "some bytes");
        EXPECT_TRUE (input->isExhausted());
    }

    // Opened the ordinary way, the pipe would wait for a writer; the open
    // runs on a thread of its own so that a blocked one can still be freed.
    const auto pipe = folder.getChildFile ("pipe");
    auto opened = std::async (std::launch::async, [pipe] { return RegularFileInputStream::open (pipe) == nullptr; });

    // If the open has not returned within ten seconds, opening the pipe for writing lets a blocked
    // reader's open complete. The worker thread can then end rather than hold up the future's
    // destructor.
    if (opened.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        ::close (::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY));
        FAIL() << "the open of a pipe blocked";
    }

    // The worker returns true only when open gave null, so this checks that the pipe was refused,
    // not merely that the call returned.
    EXPECT_TRUE (opened.get());

    // A device, a folder, a dangling link and an absent name must each be refused.
    for (const auto* name : { "zero", "folder", "dangling", "absent" })
        EXPECT_EQ (RegularFileInputStream::open (folder.getChildFile (name)), nullptr) << name;
}

TEST_F (RegularFileTest, SeeksWithinTheFile)
{
    auto input = RegularFileInputStream::open (folder.getChildFile ("plain"));
    ASSERT_NE (input, nullptr);
    // Position 5 lies just past "some ", so what remains to read is the five bytes "bytes".
    ASSERT_TRUE (input->setPosition (5));
    EXPECT_EQ (input->getPosition(), 5);
    EXPECT_EQ (input->readEntireStreamAsString(), "bytes");
}

} // namespace

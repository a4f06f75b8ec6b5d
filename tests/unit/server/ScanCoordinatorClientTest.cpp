// A client's full scan as the client meets it, over a real connection on
// port 47200, with scan threads that the test refuses or holds.

#include "tests/support/FixturePaths.h"
#include "tests/unit/net/RawClient.h"
#include "tests/unit/server/ScanWindow.h"
#include "tests/unit/server/ServerObjectTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using namespace tovi::test;

constexpr int kScanLimitMs = 60000;
constexpr uint16_t kPluginList = 0x0700;
constexpr uint16_t kRemoteScanResult = 0x0722;
constexpr uint16_t kServerDialog = 0x0740;
constexpr size_t kPluginEntryBytes = 1196;
constexpr size_t kEntryNameOffset = 1024;
constexpr size_t kEntryNameBytes = 64;

struct ScanResult
{
    int32_t totalPlugins = 0;
    int32_t failedCount = 0;
    int cancelled = 0;

    bool operator== (const ScanResult&) const = default;
};

void PrintTo (const ScanResult& result, std::ostream* out)
{
    *out << "{" << result.totalPlugins << ", " << result.failedCount << ", " << result.cancelled << "}";
}

} // namespace

namespace juce
{
// Readable failures.
inline void PrintTo (const StringArray& strings, std::ostream* out)
{
    *out << "[" << strings.joinIntoString (", ") << "]";
}
} // namespace juce

namespace
{

// Fixture bundles installed in the user's VST3 folder of the temporary HOME.
void install (const juce::StringArray& fixtures)
{
    const auto folder = tempHome().getChildFile (".vst3");
    folder.createDirectory();
    for (const auto& name : fixtures)
        fixtureBundle (name).copyDirectoryTo (folder.getChildFile (name + ".vst3"));
}

// The scans of a server whose command server runs, with one greeted client.
struct ClientWindow : ScanWindow
{
    std::unique_ptr<RawClient> client;

    ClientWindow()
    {
        EXPECT_TRUE (commandServer.start (kCommandPort));
        client = std::make_unique<RawClient>();
        EXPECT_TRUE (client->greet ("scan-client"));
    }

    ~ClientWindow()
    {
        client.reset();
        commandServer.stopServer();
    }

    // The only connection holds the first slot.
    ScanCoordinator::Client connection() const { return commandServer.connectionOf (0); }

    std::optional<ScanResult> readResult (int timeoutMs = kDispatchLimitMs)
    {
        const auto frame = client->readFrameOfType (kRemoteScanResult, timeoutMs);
        if (! frame.has_value() || frame->payload.size() != 12)
            return std::nullopt;

        return ScanResult { static_cast<int32_t> (getU32 (frame->payload, 0)),
                            static_cast<int32_t> (getU32 (frame->payload, 4)), frame->payload[8] };
    }

    juce::StringArray readListNames()
    {
        juce::StringArray names;
        const auto frame = client->readFrameOfType (kPluginList, kDispatchLimitMs);
        if (! frame.has_value())
            return { "no plug-in list" };

        for (uint32_t i = 0; i < getU32 (frame->payload, 0); ++i)
        {
            const auto* name = frame->payload.data() + 4 + i * kPluginEntryBytes + kEntryNameOffset;
            names.add (juce::String::fromUTF8 (reinterpret_cast<const char*> (name),
                                               (int) strnlen (reinterpret_cast<const char*> (name), kEntryNameBytes)));
        }

        names.sort (false);
        return names;
    }

    // Runs the client's scan up to its shell-file question; its id.
    uint32_t scanUpToTheQuestion()
    {
        scans.scanForPluginsRemote (connection());
        EXPECT_TRUE (dispatchUntil ([this] { return ! scans.isFullScanUnfinished(); }, kScanLimitMs));
        const auto question = client->readFrameOfType (kServerDialog, kDispatchLimitMs);
        EXPECT_TRUE (question.has_value());
        return question.has_value() ? getU32 (question->payload, 0) : 0;
    }
};

juce::PluginDescription describedAs (const juce::String& name)
{
    juce::PluginDescription description;
    description.name = name;
    description.fileOrIdentifier = "/p/" + name + ".vst3";
    return description;
}

} // namespace

TEST (ScanCoordinatorClient, AFirstPassThatCannotStartEndsAsCancelledWithTheCatalogueKept)
{
    install ({ "ToviFixtureGain" });
    ClientWindow window;
    window.catalogue.addType (describedAs ("Old"));

    window.launch.setMode (ScriptedLaunch::Mode::refuse);
    window.scans.scanForPluginsRemote (window.connection());

    EXPECT_FALSE (window.scans.isFullScanUnfinished());
    EXPECT_TRUE (window.scanButton.isEnabled());
    EXPECT_EQ (window.scanButton.getButtonText(), "Scan Plugins");
    // The one plug-in file was never scanned.
    EXPECT_EQ (window.readResult(), (ScanResult { 1, 1, 1 }));
    EXPECT_EQ (window.readListNames(), juce::StringArray ("Old"));

    // The client's next scan runs.
    window.launch.setMode (ScriptedLaunch::Mode::start);
    window.scans.scanForPluginsRemote (window.connection());
    ASSERT_TRUE (dispatchUntil ([&] { return ! window.scans.isFullScanUnfinished(); }, kScanLimitMs));
    EXPECT_EQ (window.readResult(), (ScanResult { 1, 0, 0 }));
    EXPECT_EQ (window.readListNames(), juce::StringArray ("ToviFixtureGain"));
}

TEST (ScanCoordinatorClient, AShellFilePassThatCannotStartEndsWithTheShellFilesCountedAsFailed)
{
    install ({ "ToviFixtureGain", "ToviFixtureWaveShell" });
    ClientWindow window;
    const auto questionId = window.scanUpToTheQuestion();

    window.launch.setMode (ScriptedLaunch::Mode::refuse);
    window.dialogs.answer (window.connection(), questionId, 0);

    EXPECT_FALSE (window.scans.isFullScanUnfinished());
    EXPECT_EQ (window.readResult(), (ScanResult { 1, 1, 0 }));
    EXPECT_EQ (window.readListNames(), juce::StringArray ("ToviFixtureGain"));

    // A later full scan is not refused.
    window.launch.setMode (ScriptedLaunch::Mode::start);
    window.scans.scanForPluginsRemote (window.connection());
    EXPECT_TRUE (window.scans.isFullScanUnfinished());
    ASSERT_TRUE (dispatchUntil ([&] { return ! window.scans.isFullScanUnfinished(); }, kScanLimitMs));
}

TEST (ScanCoordinatorClient, AnAnswerThatComesDuringAnotherFullScanStillEndsTheClientsScan)
{
    struct Case
    {
        int button;
        ScanResult expected; // what the first pass found; "Yes" was not carried out
    };

    for (const auto& c : { Case { 0, { 1, 0, 1 } }, Case { 1, { 1, 0, 0 } } })
    {
        SCOPED_TRACE (c.button);
        install ({ "ToviFixtureGain", "ToviFixtureWaveShell" });
        ClientWindow window;
        const auto questionId = window.scanUpToTheQuestion();

        // The user's own full scan starts while the question is open, and
        // holds in its first pass.
        window.launch.setMode (ScriptedLaunch::Mode::hold);
        window.scans.scanForPlugins();
        ASSERT_TRUE (window.scans.isFullScanUnfinished());

        window.dialogs.answer (window.connection(), questionId, c.button);
        EXPECT_EQ (window.readResult(), c.expected);
        // Not the catalogue that the other scan is rebuilding.
        EXPECT_TRUE (window.client->heartbeatIsNextReply()) << "more than the result was sent";

        // Without the shell file, the user's scan ends without a question
        // (whose alert window needs a display).
        tempHome().getChildFile (".vst3/ToviFixtureWaveShell.vst3").deleteRecursively();
        window.launch.setMode (ScriptedLaunch::Mode::start);
        window.launch.releaseHeld();
        ASSERT_TRUE (dispatchUntil ([&] { return ! window.scans.isFullScanUnfinished(); }, kScanLimitMs));
    }
}

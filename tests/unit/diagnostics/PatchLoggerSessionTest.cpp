/*
 * Tests the patch logger's session-level behaviour. It checks the header's keys, order and values,
 * and the session id taken from the header. It checks that a second initSession is ignored, and
 * that a reset opens a new session while event numbers keep counting. It checks that an empty sink
 * uses no event numbers, and that env lines lost to an empty sink are reported by the next
 * session. Further tests cover how the build tag is parsed from date and time texts, and the
 * production sink writing to the server's debug log.
 */
#include "diagnostics/BuildIdentity.h"
#include "tests/support/TempHome.h"
#include "tests/unit/diagnostics/PatchLoggerTestSupport.h"

#include <chrono>

using namespace tovi::test;

namespace
{

const std::string kHex8 = "[0-9a-f]{8}";

// Wall-clock nanoseconds since the epoch, read before and after startSession to bracket the
// header's wallEpochNs.
int64_t wallNowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (
               std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

TEST_F (PatchLoggerTest, SessionHeaderHasItsKeysInOrderAndOnlyLine)
{
    const auto wallBefore = wallNowNanos();
    startSession();
    const auto wallAfter = wallNowNanos();

    ASSERT_EQ (captured.lines.size(), 1);
    const auto header = captured.lines[0].toStdString();

    // Linux has no /usr/bin/pmset: the power keys say so.
    const std::regex pattern (
        R"(\[PATCH-HEADER\] schemaVersion=1 session=([0-9a-f]{32}) buildSha=0xcafebabe gitSha=unknown )"
        R"(runtimeConfigHash=0x9488fd1a wallEpochNs=(-?[0-9]+) monoEpochNs=(-?[0-9]+) mode=server )"
        R"(hostAppVersion=1\.2\.3\.2 buildTag=20260618-121902 powerMode=unknown lowPowerMode=unknown )"
        R"(pmsetStatus=failed flags=\{memOrder=ON,renderStop=ON,reorder=ON,ecoreLog=ON\} canary=ON)");
    std::smatch match;
    ASSERT_TRUE (std::regex_match (header, match, pattern)) << header;

    const auto session = match[1].str();
    // Positions 12 and 16 are the version and variant digits of a version 4 UUID written as 32 hex
    // digits without dashes.
    EXPECT_EQ (session[12], '4') << session;
    EXPECT_NE (std::string ("89ab").find (session[16]), std::string::npos) << session;
    // The session id used in every event line is the first 8 hex digits of the header's session.
    EXPECT_EQ (Logger::sessionId().toStdString(), session.substr (0, 8));

    const auto wallNs = std::stoll (match[2].str());
    EXPECT_GE (wallNs, wallBefore);
    EXPECT_LE (wallNs, wallAfter);
    EXPECT_GT (std::stoll (match[3].str()), 0);
}

TEST_F (PatchLoggerTest, HeaderPrintsTheRuntimeConfigHashOfTheBuild)
{
    // The hash is fixed for this build and equal across calls; the header prints it in lowercase
    // hex through toHexString, without padding.
    EXPECT_EQ (computeRuntimeConfigHash(), 0x9488fd1au);
    EXPECT_EQ (computeRuntimeConfigHash(), computeRuntimeConfigHash());

    startSession();
    ASSERT_EQ (captured.lines.size(), 1);
    EXPECT_TRUE (captured.lines[0].contains (" runtimeConfigHash=0x"
                                             + juce::String::toHexString ((juce::int64) computeRuntimeConfigHash()) + " "));
}

TEST_F (PatchLoggerTest, SecondInitSessionIsIgnoredAndKeepsTheFirstSink)
{
    startSession();
    const auto id = Logger::sessionId();

    CapturedLines second;
    Logger::initSession ("server", "1.2.3.2", "Jun 18 2026", "12:19:02", second.sink());
    EXPECT_TRUE (second.lines.isEmpty());
    EXPECT_EQ (Logger::sessionId(), id);

    Logger::emitRssSample (1);
    // The header plus this one line: the RSS sample went to the first sink, not the second.
    EXPECT_EQ (captured.lines.size(), 2);
    EXPECT_TRUE (second.lines.isEmpty());
}

TEST_F (PatchLoggerTest, ResetStartsANewSessionWhileEventNumbersKeepCounting)
{
    startSession();
    const auto firstId = Logger::sessionId();
    const auto before = eventNumberOf (Logger::nextEventId());

    Logger::resetForTestingOnly();
    // Until the next initSession, the reset keeps the old session id.
    EXPECT_EQ (Logger::sessionId(), firstId);

    CapturedLines again;
    Logger::initSession ("local", "TestApp", "1.0", "20260427-000000", again.sink());
    ASSERT_EQ (again.lines.size(), 1);
    EXPECT_TRUE (again.lines[0].startsWith ("[PATCH-HEADER] "));
    EXPECT_NE (Logger::sessionId(), firstId);

    const auto after = Logger::nextEventId();
    EXPECT_TRUE (after.startsWith (Logger::sessionId() + "-"));
    // Neither the reset nor the new session's header takes a number, so the next id is only one
    // past before.
    EXPECT_EQ (eventNumberOf (after), before + 1);
}

TEST_F (PatchLoggerTest, EventIdsAndCommonKeysCarryTheSessionAndConsecutiveNumbers)
{
    startSession();
    const auto sid = Logger::sessionId().toStdString();
    ASSERT_TRUE (fullMatch (sid, kHex8));

    const auto e0 = Logger::nextEventId();
    const auto keys = Logger::commonObsKeys();
    const auto e2 = Logger::nextEventId();

    std::smatch match;
    const auto text = keys.toStdString();
    // commonObsKeys takes the number between e0 and e2, so the three calls give n0, n0 + 1 and n0
    // + 2.
    ASSERT_TRUE (std::regex_match (text, match, std::regex (" schemaVersion=1 sessionId=" + sid + " eventId=" + sid + "-([0-9]+)")))
        << text;
    const auto n0 = eventNumberOf (e0);
    EXPECT_TRUE (e0.startsWith (sid + "-"));
    EXPECT_EQ (std::stoull (match[1].str()), n0 + 1);
    EXPECT_EQ (eventNumberOf (e2), n0 + 2);
}

TEST_F (PatchLoggerTest, EmptySinkDeliversNothingAndUsesNoEventNumbers)
{
    // Unlike the state after a reset, an empty sink stops each line before it is built, so no
    // number is used.
    Logger::initSession ("server", "1.2.3.2", "Jun 18 2026", "12:19:02", {});
    const auto n0 = eventNumberOf (Logger::nextEventId());

    Logger::emitRssSample (1);
    Logger::emitSocketDrop (1, 2, 3, 4, 10000);
    Logger::emitClientJitter (0, "all", 1.0, 2.0, 3, 10000);
    Logger::emitWorkerActivity ("start", 1);
    Logger::emitPlugInit ("VST3", "x", 1, 1);
    Logger::emitPlugInitFail ("VST3", "x", -1, nullptr, nullptr, nullptr);
    Logger::emitPluginScanActivity ("start", "server");

    // The seven emits used no numbers; the only one used is by this call.
    EXPECT_EQ (eventNumberOf (Logger::nextEventId()), n0 + 1);
}

TEST_F (PatchLoggerTest, ChainLinesLostToAnEmptySinkAreReportedByTheNextSession)
{
    startSession();

    // The query closes the session and opens one without a sink, so the
    // snapshot finds the sink gone when it is ready to write its env line.
    Logger::getInstance().chainQueryFn = [] {
        // The query runs in the middle of a snapshot, so the env line that follows finds a session
        // with no sink and is counted as lost.
        Logger::resetForTestingOnly();
        Logger::initSession ("server", "1.2.3.2", "Jun 18 2026", "12:19:02", {});
        return ToviPatch::ChainSnapshot {};
    };
    Logger::emitChainSnapshotImpl (true);

    Logger::resetForTestingOnly();
    CapturedLines next;
    Logger::initSession ("server", "1.2.3.2", "Jun 18 2026", "12:19:02", next.sink());
    ASSERT_EQ (next.lines.size(), 2);
    EXPECT_TRUE (next.lines[0].startsWith ("[PATCH-HEADER] "));
    // The new session reports the lost env line right after its header.
    EXPECT_EQ (next.lines[1], "[PATCH-ENV-DROP] schemaVersion=1 count=1 reason=sink_not_ready_before_initSession");
}

TEST (BuildTag, IsYearMonthDayAndTimeFromTheCompilerTexts)
{
    struct Case { const char* date; const char* time; const char* tag; };
    // Month names map to their numbers, an unknown month gives 00, the day is padded to two
    // digits, and colons are removed from the time; texts without a date shape give "0000-"
    // followed by the time text.
    const Case cases[] = {
        { "Jun 18 2026", "12:19:02", "20260618-121902" },
        { "Jan  8 2027", "09:05:00", "20270108-090500" },
        { "Dec 31 1999", "23:59:59", "19991231-235959" },
        { "Foo 18 2026", "00:00:00", "20260018-000000" },
        // The self-checks pass texts of another shape; nothing may break.
        { "1.0", "20260427-000000", "0000-20260427-000000" },
        { "", "", "0000-" },
        { nullptr, nullptr, "0000-" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ToviPatch::buildTagFrom (c.date, c.time), c.tag) << (c.date != nullptr ? c.date : "(null)");
}

TEST_F (PatchLoggerTest, ProductionSinkWritesEachLineToTheServerLog)
{
    // The production sink writes to the server's debug log in the documents folder and puts a
    // prefix ending in "] " before each tag.
    const auto debugLog = tovi::test::documentsFolder().getChildFile ("ToviServer_debug.log");
    debugLog.deleteFile();

    Logger::initSession ("server", "1.2.3.2", "Jun 18 2026", "12:19:02", ToviPatch::patchLoggerSink);
    Logger::emitPluginScanActivity ("start", "server");

    const auto lines = juce::StringArray::fromLines (tovi::test::readFile (debugLog).trimEnd());
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[0].contains ("] [PATCH-HEADER] schemaVersion=1 session="));
    EXPECT_TRUE (lines[1].contains ("] [PLUG-SCAN] event=start monoNs="));
}

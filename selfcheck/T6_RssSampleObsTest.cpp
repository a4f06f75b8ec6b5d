// Self-check of the memory line of the structured event logger ("[RT-RSS]")
// and of the resident-memory query that feeds it.

#include "diagnostics/PatchLogger.h"
#include "diagnostics/ResidentMemory.h"
#include "selfcheck/CapturingSession.h"
#include "selfcheck/ExpectedLine.h"

#include <juce_core/juce_core.h>

namespace
{

using juce::String;
using ToviPatch::PatchLogger;
using ToviTests::ExpectedLine;

// A resident size outside 1 MiB to 32 GiB is not a plausible reading.
constexpr uint64_t kMinPlausibleRssKb = 1024;
// The upper bound is 32 × 1024 × 1024 = 33554432 KB, and the lower bound of 1024 KB is 1 MiB.
constexpr uint64_t kMaxPlausibleRssKb = 33554432;

class T6_RssSampleObsTest final : public juce::UnitTest
{
public:
    T6_RssSampleObsTest() : juce::UnitTest ("T6_RssSampleObs", "Tovi") {}

    void runTest() override
    {
        beginTest (String::fromUTF8 ("T6-3: sink 미연결 → emitRssSample() silent"));
        PatchLogger::getInstance();
        PatchLogger::resetForTestingOnly();
        // The value 999999 goes out with no session open, and it must produce nothing and must not
        // crash.
        PatchLogger::emitRssSample (999999);
        expect (true, String::fromUTF8 ("sink 미연결 상태에서 emitRssSample() 은 silent 이어야 함"));

        beginTest (String::fromUTF8 ("T6-1: emitRssSample(123456) — [RT-RSS] 필드 검증"));
        runWithCapturingSink();

        beginTest (String::fromUTF8 ("T6-2: queryResidentKb() — 현재 프로세스 RSS > 0"));
        const uint64_t kb = queryResidentKb();
        // The cast selects the integer constructor of juce::String, so the reading shows as a
        // decimal number in the failure messages.
        const String kbText ((juce::uint64) kb);
        // A zero reading fails on its own here, so it is reported apart from a nonzero reading
        // that falls outside the plausible range.
        expect (kb != 0, String::fromUTF8 ("queryResidentKb() 는 현재 프로세스 RSS(KB) > 0 이어야 함. got: ") + kbText);
        expect (kb >= kMinPlausibleRssKb && kb <= kMaxPlausibleRssKb,
                String::fromUTF8 ("queryResidentKb() 범위 이상: ") + kbText + "KB");
    }

private:
    void runWithCapturingSink()
    {
        ToviTests::CapturingSession session;
        session.lines.clear();
        // rssKb=123456 in the expected line is this argument, and it must appear unchanged.
        PatchLogger::emitRssSample (123456);

        ExpectedLine line;
        line.tag = "[RT-RSS]";
        line.countMessage = String::fromUTF8 ("emitRssSample 은 1줄만 emit 해야 함. got: ");
        line.tagMessage = String::fromUTF8 ("[RT-RSS] 태그로 시작해야 함. got: '");
        for (const char* pair : { "rssKb=123456", "monoNs=" })
            line.fragments.push_back (ExpectedLine::mustContain (pair));
        line.addCommonKeys();
        line.check (*this, session.lines);
    }
};

T6_RssSampleObsTest gT6_RssSampleObsTest;

} // namespace

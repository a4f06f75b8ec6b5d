// Self-check of the network lines of the structured event logger:
// "[SOC-DROP]" and "[CLIENT-JITTER]" with their keys and the common keys.

#include "diagnostics/PatchLogger.h"
#include "selfcheck/CapturingSession.h"
#include "selfcheck/ExpectedLine.h"

#include <juce_core/juce_core.h>

namespace
{

using juce::String;
using ToviPatch::PatchLogger;
using ToviTests::ExpectedLine;

// Used both as the emit's client address and inside the expected addr= fragment.
constexpr const char* kJitterClientAddress = "192.168.10.20:47101";

class T7_NetDropJitterObsTest final : public juce::UnitTest
{
public:
    T7_NetDropJitterObsTest() : juce::UnitTest ("T7_NetDropJitterObs", "Tovi") {}

    void runTest() override
    {
        beginTest (String::fromUTF8 ("T7-3: sink 초기화 전 → emitSocketDrop / emitClientJitter no-crash"));
        PatchLogger::getInstance();
        PatchLogger::resetForTestingOnly();
        // After the reset, neither emit has a session to write to, and both must return quietly.
        PatchLogger::emitSocketDrop (10, 2, 1, 3, 10000);
        PatchLogger::emitClientJitter (0, "all", 0.5, 1.2, 8, 10000);
        expect (true, String::fromUTF8 ("sink 미연결 상태에서 emit 은 silent 이어야 함"));

        beginTest (String::fromUTF8 ("T7-1/2: [SOC-DROP] / [CLIENT-JITTER] 필드 검증"));
        runWithCapturingSink();
    }

private:
    void runWithCapturingSink()
    {
        ToviTests::CapturingSession session;

        session.lines.clear();
        // The five arguments map in order to gapDelta=42, lateDiscardDelta=7, reorderDelta=3,
        // connectedClients=2 and windowMs=10000 in socketDropLine.
        PatchLogger::emitSocketDrop (42, 7, 3, 2, 10000);
        socketDropLine().check (*this, session.lines);

        session.lines.clear();
        // Only the keys of the two jitter values are checked, so any number format for 0.512 and
        // 1.234 passes. clientIdx, sampleN and windowMs are checked together with their values.
        PatchLogger::emitClientJitter (0, kJitterClientAddress, 0.512, 1.234, 10, 10000);
        clientJitterLine().check (*this, session.lines);
    }

    static ExpectedLine socketDropLine()
    {
        ExpectedLine line;
        line.tag = "[SOC-DROP]";
        line.countMessage = String::fromUTF8 ("[SOC-DROP] 1줄만 emit 해야 함. got: ");
        line.tagMessage = String::fromUTF8 ("[SOC-DROP] 태그로 시작해야 함. got: '");
        for (const char* pair : { "windowMs=10000", "monoNs=", "gapDelta=42", "lateDiscardDelta=7", "reorderDelta=3", "connectedClients=2" })
            line.fragments.push_back (ExpectedLine::mustContain (pair));
        line.addCommonKeys();
        return line;
    }

    static ExpectedLine clientJitterLine()
    {
        ExpectedLine line;
        line.tag = "[CLIENT-JITTER]";
        line.countMessage = String::fromUTF8 ("[CLIENT-JITTER] 1줄만 emit 해야 함. got: ");
        line.tagMessage = String::fromUTF8 ("[CLIENT-JITTER] 태그로 시작해야 함. got: '");
        line.fragments.push_back (ExpectedLine::mustContain ("clientIdx=0"));
        // Built by hand so this fragment carries its own failure message rather than the one
        // mustContain builds.
        line.fragments.push_back ({ String ("addr=") + kJitterClientAddress, String::fromUTF8 ("addr= 포함돼야 함") });
        for (const char* pair : { "jitterP50ms=", "jitterP95ms=", "sampleN=10", "windowMs=10000" })
            line.fragments.push_back (ExpectedLine::mustContain (pair));
        line.addCommonKeys();
        return line;
    }
};

T7_NetDropJitterObsTest gT7_NetDropJitterObsTest;

} // namespace

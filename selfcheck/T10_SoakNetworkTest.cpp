// Self-check of the plug-in initialisation lines of the structured event
// logger: "[PLUG-INIT]" and "[PLUG-INIT-FAIL]", including the stack field
// of a failure without frames.

#include "diagnostics/PatchLogger.h"
#include "selfcheck/CapturingSession.h"
#include "selfcheck/ExpectedLine.h"

#include <juce_core/juce_core.h>

namespace
{

using juce::String;
using ToviPatch::PatchLogger;
using ToviTests::ExpectedLine;

class T10_SoakNetworkTest final : public juce::UnitTest
{
public:
    T10_SoakNetworkTest() : juce::UnitTest ("T10_SoakNetwork", "Tovi") {}

    void runTest() override
    {
        beginTest (String::fromUTF8 ("T10-3: sink 초기화 전 → emitPlugInit / emitPlugInitFail no-crash"));
        // The logger is reset and no session is opened, so the two emits that follow have nowhere
        // to write.
        PatchLogger::resetForTestingOnly();
        PatchLogger::emitPlugInit ("VST3", "TestPlugin", 42, 1024);
        // Three frame slots are passed and the last one is null. This call and the one above must
        // both return without a session.
        PatchLogger::emitPlugInitFail ("VST3", "FailPlugin", -1, "frame0", "frame1", nullptr);
        // Passes just by being reached, because a crash in either emit above would end the run
        // before this line.
        expect (true, String::fromUTF8 ("sink 미연결 상태에서 emit 은 silent 이어야 함"));

        beginTest (String::fromUTF8 ("T10-1/2: [PLUG-INIT] / [PLUG-INIT-FAIL] 필드 검증"));
        runWithCapturingSink();

        beginTest (String::fromUTF8 ("T10-4: emitPlugInitFail() frame 전부 null → stack=N/A"));
        runT10_4_StackNullIsNA();
    }

private:
    void runWithCapturingSink()
    {
        // Opening the session already leaves lines in session.lines, so each case clears them
        // before its emit and the check sees only that emit's output.
        ToviTests::CapturingSession session;

        session.lines.clear();
        PatchLogger::emitPlugInit ("VST3", "Reverb Pro", 87, 2048);
        // The emit's arguments map to the expected pairs in plugInitLine: "VST3", "Reverb Pro", 87
        // and 2048 become type=, name=, init_ms= and rss_delta_kb=.
        plugInitLine().check (*this, session.lines);

        session.lines.clear();
        PatchLogger::emitPlugInitFail ("AU", "Compressor", -42, "AUPlugin::init()", "formatManager::create()", nullptr);
        plugInitFailLine().check (*this, session.lines);
    }

    void runT10_4_StackNullIsNA()
    {
        ToviTests::CapturingSession session ("20260427-000001");

        session.lines.clear();
        // All three frames are null, which is the case where the stack field must read N/A.
        PatchLogger::emitPlugInitFail ("builtin", "BuiltinFX", 0, nullptr, nullptr, nullptr);

        // An empty capture gets its own failure, so the report tells a missing line apart from a
        // line that lacks the field.
        if (! session.lines.isEmpty())
            expect (session.lines[0].contains ("stack=N/A"),
                    String::fromUTF8 ("모든 frame 이 null 이면 stack=N/A 이어야 함. got: '") + session.lines[0] + "'");
        else
            expect (false, String::fromUTF8 ("[PLUG-INIT-FAIL] 라인이 emit 되지 않음"));
    }

    static ExpectedLine plugInitLine()
    {
        ExpectedLine line;
        line.tag = "[PLUG-INIT]";
        line.countMessage = String::fromUTF8 ("[PLUG-INIT] 1줄만 emit 해야 함. got: ");
        line.tagMessage = String::fromUTF8 ("[PLUG-INIT] 태그로 시작해야 함. got: '");
        // monoNs= is matched as a key only, since the emit is passed no value for it.
        for (const char* pair : { "type=VST3", "name=Reverb Pro", "init_ms=87", "rss_delta_kb=2048", "monoNs=" })
            line.fragments.push_back (ExpectedLine::mustContain (pair));
        line.addCommonKeys();
        return line;
    }

    static ExpectedLine plugInitFailLine()
    {
        ExpectedLine line;
        line.tag = "[PLUG-INIT-FAIL]";
        line.countMessage = String::fromUTF8 ("[PLUG-INIT-FAIL] 1줄만 emit 해야 함. got: ");
        line.tagMessage = String::fromUTF8 ("[PLUG-INIT-FAIL] 태그로 시작해야 함. got: '");
        for (const char* pair : { "type=AU", "name=Compressor", "error_code=-42" })
            line.fragments.push_back (ExpectedLine::mustContain (pair));
        // Built by hand rather than with mustContain, so the fragment carries its own failure
        // message. Only the first frame is checked.
        line.fragments.push_back ({ "stack=", String::fromUTF8 ("stack= 필드 포함돼야 함") });
        line.fragments.push_back ({ "AUPlugin::init()", String::fromUTF8 ("stack frame0 포함돼야 함") });
        line.fragments.push_back (ExpectedLine::mustContain ("monoNs="));
        line.addCommonKeys();
        return line;
    }
};

T10_SoakNetworkTest gT10_SoakNetworkTest;

} // namespace

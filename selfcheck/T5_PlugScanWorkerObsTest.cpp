// Self-check of the worker and plug-in scan lines of the structured event
// logger: silence without a session, then "[RT-WORKER]" and "[PLUG-SCAN]"
// with their keys and the common keys.

#include "diagnostics/PatchLogger.h"
#include "selfcheck/CapturingSession.h"
#include "selfcheck/ExpectedLine.h"

#include <juce_core/juce_core.h>

namespace
{

using juce::String;
using ToviPatch::PatchLogger;
using ToviTests::ExpectedLine;

class T5_PlugScanWorkerObsTest final : public juce::UnitTest
{
public:
    T5_PlugScanWorkerObsTest() : juce::UnitTest ("T5_PlugScanWorkerObs", "Tovi") {}

    void runTest() override
    {
        beginTest (String::fromUTF8 ("T5-5: sink 미연결 → emitWorkerActivity / emitPluginScanActivity silent"));
        PatchLogger::getInstance();
        // With the logger reset and no session open, each of the four emits below must return
        // without output or crash.
        PatchLogger::resetForTestingOnly();
        PatchLogger::emitWorkerActivity ("start", 4);
        PatchLogger::emitWorkerActivity ("stop", 0);
        PatchLogger::emitPluginScanActivity ("start", "local");
        PatchLogger::emitPluginScanActivity ("end", "local");
        // Passes just by being reached, once all four emits above have returned.
        expect (true, String::fromUTF8 ("sink 미연결 상태에서 emit 은 silent 이어야 함"));

        runWithCapturingSink();
    }

private:
    void runWithCapturingSink()
    {
        ToviTests::CapturingSession session;
        // Opening the session writes lines of its own, so every case clears this list before its
        // emit.
        auto& captured = session.lines;

        beginTest (String::fromUTF8 ("T5-1: emitWorkerActivity(start, 9) — [RT-WORKER] 필드 검증"));
        captured.clear();
        // With event "start" and 9 workers, workerLine expects event=start and numWorkers=9 in the
        // single captured line.
        PatchLogger::emitWorkerActivity ("start", 9);
        workerLine().check (*this, captured);

        beginTest (String::fromUTF8 ("T5-2: emitWorkerActivity(stop, 0) — numWorkers=0 검증"));
        captured.clear();
        PatchLogger::emitWorkerActivity ("stop", 0);
        // expect records a failure and carries on, so this guard reports an empty capture directly
        // instead of running field checks against a line that was never written.
        if (! captured.isEmpty())
        {
            expect (captured[0].contains ("event=stop"), String::fromUTF8 ("event=stop 포함돼야 함"));
            expect (captured[0].contains ("numWorkers=0"), String::fromUTF8 ("numWorkers=0 포함돼야 함"));
        }
        else
        {
            expect (false, String::fromUTF8 ("emitWorkerActivity(stop) 가 아무것도 emit 하지 않음"));
        }

        beginTest (String::fromUTF8 ("T5-3: emitPluginScanActivity(start, local) — [PLUG-SCAN] 필드 검증"));
        captured.clear();
        PatchLogger::emitPluginScanActivity ("start", "local");
        scanLine().check (*this, captured);

        // Only scope= is checked here, because the rest of a scan line was already checked through
        // scanLine for the local scope.
        beginTest (String::fromUTF8 ("T5-4: emitPluginScanActivity(start, server) — scope=server 검증"));
        captured.clear();
        PatchLogger::emitPluginScanActivity ("start", "server");
        if (! captured.isEmpty())
            expect (captured[0].contains ("scope=server"), String::fromUTF8 ("scope=server 포함돼야 함. got: '") + captured[0] + "'");
        else
            expect (false, String::fromUTF8 ("emitPluginScanActivity(server) 가 아무것도 emit 하지 않음"));
    }

    static ExpectedLine workerLine()
    {
        ExpectedLine line;
        line.tag = "[RT-WORKER]";
        line.countMessage = String::fromUTF8 ("emitWorkerActivity 는 1줄만 emit 해야 함. got: ");
        line.tagMessage = String::fromUTF8 ("[RT-WORKER] 태그로 시작해야 함. got: '");
        // The time key is matched without a value, as the emit is given none to echo.
        for (const char* pair : { "event=start", "numWorkers=9", "monoNs=" })
            line.fragments.push_back (ExpectedLine::mustContain (pair));
        line.addCommonKeys();
        return line;
    }

    static ExpectedLine scanLine()
    {
        ExpectedLine line;
        line.tag = "[PLUG-SCAN]";
        line.countMessage = String::fromUTF8 ("emitPluginScanActivity 는 1줄만 emit 해야 함");
        // This count message, unlike the others, does not end in "got: ", and the flag is turned
        // off along with it.
        line.countMessageTakesCount = false;
        line.tagMessage = String::fromUTF8 ("[PLUG-SCAN] 태그로 시작해야 함. got: '");
        for (const char* pair : { "event=start", "scope=local", "monoNs=" })
            line.fragments.push_back (ExpectedLine::mustContain (pair));
        line.addCommonKeys();
        return line;
    }
};

T5_PlugScanWorkerObsTest gT5_PlugScanWorkerObsTest;

} // namespace

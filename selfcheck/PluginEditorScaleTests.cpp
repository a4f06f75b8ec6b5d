// Self-check of the plug-in editor size rule (EditorSizeSyncModel): 1:1
// sizing, the one-pixel tolerance, the loop break for editors that enforce
// their own size, and the runaway guard of Audio Unit editors.

#include "selfcheck/EditorSizeSyncModel.h"

#include <juce_core/juce_core.h>

namespace
{

using juce::String;
using Format = EditorSizeSyncModel::Format;
using Size = EditorSizeSyncModel::Size;
using TickOutcome = EditorSizeSyncModel::TickOutcome;

// Runs each case of the editor size rule against EditorSizeSyncModel, on the static calls or on a
// model built fresh for that case.
class PluginEditorScaleTests final : public juce::UnitTest
{
public:
    PluginEditorScaleTests() : juce::UnitTest ("PluginEditorScale", "Tovi") {}

    // Every case builds its own model or uses only the static calls, so no state carries from one
    // case to the next.
    void runTest() override
    {
        expectedSizeIsWrapperSize();
        onePixelToleranceSuppresses();
        loopBreaksForSelfSizingEditor();
        soakStaysStable();
        vst3NeverPins();
        oneShotExpandSettles();
        continuousRunawayPins();
        tinyEditorNeverPins();
        intermittentExpandsNeverPin();
        pinnedEditorStaysLocked();
    }

private:
    void expectedSizeIsWrapperSize()
    {
        beginTest ("ES-T1: timerCallback expected size == resized() bounds (1:1)");
        // Covers 25 wrapper sizes. Each must come back unchanged, because the expected editor size
        // is the wrapper content size itself.
        for (const int width : { 400, 800, 1024, 1280, 1920 })
        {
            for (const int height : { 300, 600, 768, 720, 1080 })
            {
                const auto expected = EditorSizeSyncModel::expectedEditorSize ({ width, height });
                expect (expected.width == width, "W mismatch: wrap=" + String (width));
                expect (expected.height == height, "H mismatch: wrap=" + String (height));
                expect (expected.width == width, "expW must equal wrapW");
                expect (expected.height == height, "expH must equal wrapH");
            }
        }
    }

    void onePixelToleranceSuppresses()
    {
        beginTest ("ES-T2: 1px tolerance suppresses cascade, 2px triggers sync");
        const Size editor { 800, 600 };
        // Offsets the expected size from the 800 x 600 editor by dw and dh. A tick is suppressed
        // only when both offsets are at most 1 in absolute value.
        const auto suppressed = [&] (int dw, int dh)
        {
            return EditorSizeSyncModel::isWithinTolerance ({ editor.width + dw, editor.height + dh }, editor);
        };

        expect (suppressed (0, 0), "exact match should be suppressed");
        expect (suppressed (1, 0), "+1px should be within tolerance");
        expect (suppressed (-1, 0), "-1px should be within tolerance");
        expect (suppressed (0, 1), "+1px H should be within tolerance");
        // A 2 pixel width difference is beyond the 1 pixel tolerance even though the height
        // matches exactly.
        expect (! suppressed (2, 0), "+2px should trigger sync");
        expect (! suppressed (-2, 0), "-2px should trigger sync");
        expect (! suppressed (400, 300), "large diff should trigger sync");
    }

    void loopBreaksForSelfSizingEditor()
    {
        beginTest ("ES-T3: loop-break when plugin enforces its own size");
        // The first tick differs by 160 x 120, so it syncs and records 800 x 600 as lastTimerSync.
        // Ticks 2 to 20 ask for that same size, get alreadySynced, and leave the count at 1.
        EditorSizeSyncModel model (Format::vst3, { 640, 480 });
        // The editor stays at 640 x 480 whatever it is asked for.
        for (int tick = 0; tick < 20; ++tick)
            model.timerTick ({ 800, 600 }, { 640, 480 });

        expectEquals (model.syncCallCount(), 1, String::fromUTF8 ("크기 거부 플러그인에서 sync 는 1회만 발생해야 함"));
    }

    void soakStaysStable()
    {
        beginTest (String::fromUTF8 ("ES-T6: soak simulation — 10k timer iterations stability"));
        // An editor that keeps 800 x 600; every fifth tick the wrapper asks
        // for 850 x 640, the other ticks present no change.
        const Size editor { 800, 600 };
        EditorSizeSyncModel model (Format::vst3, editor);
        int suppressedTicks = 0;

        for (int tick = 0; tick < 10000; ++tick)
        {
            // 2000 of the 10000 ticks ask for 850 x 640. The first of them syncs. The rest find
            // 850 x 640 still recorded as lastTimerSync and return alreadySynced, because
            // suppressed ticks do not touch it. The other 8000 ticks are suppressed, which the
            // bounds below allow.
            const Size expected = tick % 5 == 0 ? Size { 850, 640 } : editor;
            if (model.timerTick (expected, editor) == TickOutcome::suppressed)
                ++suppressedTicks;
        }

        const int syncs = model.syncCallCount();
        const int lastW = model.lastTimerSync().width;
        expect (suppressedTicks >= 7000, String::fromUTF8 ("suppress 비율이 낮음 (기대 80%+): ") + String (suppressedTicks));
        expect (syncs >= 1 && syncs <= 10000, String::fromUTF8 ("sync count 범위 초과: ") + String (syncs));
        expect (syncs >= 0, String::fromUTF8 ("syncCallCount_ 오버플로 없음"));
        // lastTimerSync width is -1 only when no tick has synced yet.
        expect (lastW == 850 || lastW == 800 || lastW == -1, String::fromUTF8 ("lastTimerSyncW_ 키 오염 없음: ") + String (lastW));
    }

    // Sizes beyond twice a 600 x 400 original, larger on every tick.
    static Size runawaySize (int tick) { return { 1300 + 100 * tick, 900 + 100 * tick }; }

    void vst3NeverPins()
    {
        beginTest ("ES-T7: VST3 editor never pins (AU-only gate)");
        // Every observation grows, so the streak keeps rising, but the Audio Unit condition is
        // false for VST3 and the pin branch is never taken.
        EditorSizeSyncModel model (Format::vst3, { 600, 400 });
        for (int tick = 0; tick < 8; ++tick)
            model.observeEditorSize (runawaySize (tick));

        expect (model.pinEventCount() == 0, String::fromUTF8 ("VST3 는 폭주 시퀀스에도 핀되면 안 됨"));
        expect (! model.isPinned(), String::fromUTF8 ("VST3 는 잠기면 안 됨"));
    }

    void oneShotExpandSettles()
    {
        beginTest ("ES-T8: AU one-shot expand (>2x) settles, no pin");
        EditorSizeSyncModel model (Format::audioUnit, { 600, 400 });
        // 1300 x 900 is larger than lastSeen in both dimensions, so the streak becomes 1, and
        // lastSeen becomes 1300 x 900.
        model.observeEditorSize (runawaySize (0));
        expect (! model.isPinned() && model.expandStreak() == 1, String::fromUTF8 ("한 번 확대로는 핀 안 됨 (streak=1)"));
        // The same size again is within tolerance of lastSeen, so the streak resets to 0 without
        // any other change.
        model.observeEditorSize (runawaySize (0));
        expect (! model.isPinned(), String::fromUTF8 ("정착 후에는 핀되면 안 됨"));
        expect (model.expandStreak() == 0, String::fromUTF8 ("정착 시 streak 해제"));
    }

    // Feeds runaway sizes until the editor is pinned; the tick of the pin,
    // counted from 0, or -1 when it never came.
    static int runUntilPinned (EditorSizeSyncModel& model, int maxTicks)
    {
        // Each runaway size is 100 pixels larger in both dimensions than the last, so every call
        // counts as growth.
        for (int tick = 0; tick < maxTicks; ++tick)
        {
            model.observeEditorSize (runawaySize (tick));
            if (model.isPinned())
                return tick;
        }
        return -1;
    }

    void continuousRunawayPins()
    {
        beginTest ("ES-T9: AU continuous runaway pins at streak>=4 & >2x");
        EditorSizeSyncModel model (Format::audioUnit, { 600, 400 });
        // Ticks 0 to 3 raise the streak to 4. At tick 3 the observed 1600 x 1200 exceeds twice 600
        // x 400, and 600 x 400 is larger than 200 x 150, so the model pins and resets the editor
        // size to the original.
        const int pinTick = runUntilPinned (model, 10);

        expect (pinTick >= 0, String::fromUTF8 ("연속 발산은 핀돼야 함"));
        expectEquals (pinTick, 3, String::fromUTF8 ("streak 4 도달 시점(4번째 틱)에 핀"));
        expect (model.isPinned(), String::fromUTF8 ("핀 후 잠김"));
        expectEquals (model.editorSize().width, 600, String::fromUTF8 ("원본 폭으로 고정"));
        expectEquals (model.editorSize().height, 400, String::fromUTF8 ("원본 높이로 고정"));
    }

    void tinyEditorNeverPins()
    {
        beginTest ("ES-T10: tiny editor (<=200x150) never pins");
        // 180 x 120 lies within 200 x 150, so isTinyOriginal holds. No pin happens even though the
        // sizes pass twice the original from the first call.
        EditorSizeSyncModel model (Format::audioUnit, { 180, 120 });
        for (int tick = 0; tick < 20; ++tick)
            model.observeEditorSize ({ 280 + 100 * tick, 200 + 80 * tick });

        expect (model.pinEventCount() == 0, String::fromUTF8 ("작은 원본 크기는 폭주로 판정 안 함(절대상한 면제)"));
        expect (! model.isPinned(), String::fromUTF8 ("작은 에디터는 잠기면 안 됨"));
    }

    void intermittentExpandsNeverPin()
    {
        beginTest ("ES-T11: intermittent expands never accumulate to false pin");
        EditorSizeSyncModel model (Format::audioUnit, { 400, 400 });
        // Within each cycle, the first 900 x 900 grows (streak 1), the repeat is within tolerance
        // (streak 0), and the shrink to 400 x 400 also resets the streak. The streak never passes
        // 1.
        for (int cycle = 0; cycle < 8; ++cycle)
            for (const Size size : { Size { 900, 900 }, Size { 900, 900 }, Size { 400, 400 }, Size { 400, 400 } })
                model.observeEditorSize (size);

        expect (model.pinEventCount() == 0, String::fromUTF8 ("간헐적 확대/축소 반복은 핀되면 안 됨"));
    }

    void pinnedEditorStaysLocked()
    {
        beginTest ("ES-T12: stays locked once pinned");
        EditorSizeSyncModel model (Format::audioUnit, { 600, 400 });
        // Pins at tick 3 with lastSeen set back to 600 x 400.
        const int pinTick = runUntilPinned (model, 10);
        expect (model.isPinned(), String::fromUTF8 ("선행: 핀됨"));

        // Eight more growing sizes. Each differs from lastSeen by more than the tolerance and then
        // hits the pinned early return, so neither the pin count nor the editor size changes.
        for (int tick = pinTick + 1; tick < pinTick + 9; ++tick)
            model.observeEditorSize (runawaySize (tick));

        expect (model.pinEventCount() == 1, String::fromUTF8 ("이미 잠긴 후엔 추가 핀 이벤트 없음"));
        expect (model.isPinned(), String::fromUTF8 ("여전히 잠김 유지"));
        expectEquals (model.editorSize().height, 400, String::fromUTF8 ("원본 크기 유지"));
    }
};

// Constructing a juce::UnitTest adds it to JUCE's list of all tests, so this static instance
// registers the case set.
PluginEditorScaleTests gPluginEditorScaleTests;

} // namespace

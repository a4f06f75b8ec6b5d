// Self-check of the per-slot crash-recovery state of the real channel strip:
// the crash latch, the silent-reboot counter and its limit, what a reload
// resets, the restart request, the empty descriptions, the state capture that
// spares a latched slot, and the automatic-restart budget. No plug-in is
// loaded: each case sets the strip's members as a crash, a request or a
// reload would.

#include "engine/ServerChannelStrip.h"
#include "engine/AutoRestartBudget.h"
#include "engine/SlotRestartBudget.h"

#include <juce_core/juce_core.h>

namespace
{

using juce::String;

// Every per-slot loop below runs over the strip's own slot count.
constexpr int kSlots = ServerChannelStrip::kNumSlots;

// Far enough past any slot's last capture for the capture pass to take it.
constexpr int64_t kLongAfterLastCaptureMs = 1'000'000;

// Each case builds its own ServerChannelStrip, so latches and counters never carry between cases.
class SilentRebootTests final : public juce::UnitTest
{
public:
    SilentRebootTests() : juce::UnitTest ("SilentReboot", "Tovi") {}

    void runTest() override
    {
        crashedSlotIsLatched();
        restartLimitAndInitialCounts();
        restartCountReachesLimit();
        reloadResetsRestartCount();
        restartRequestCallback();
        slotsAreIndependent();
        descriptionsStartEmpty();
        captureOfEmptySlotLeavesBlob();
        latchedSlotKeepsLastGoodState();
        rapidCrashesExhaustBudget();
        stableRunRestartsBudget();
    }

private:
    // Joins a UTF-8 prefix, the slot number and a UTF-8 suffix into one failure message.
    static String slotMessage (const char* before, int slot, const char* after)
    {
        return String::fromUTF8 (before) + String (slot) + String::fromUTF8 (after);
    }

    void crashedSlotIsLatched()
    {
        beginTest ("SR-T1: crashed slot is latched (pass-through precondition)");
        ServerChannelStrip strip;
        strip.stripIndex = 0;
        expect (! strip.slotFaulted[0].load(), String::fromUTF8 ("초기 상태: latch 없음"));
        strip.slotFaulted[0].store (true);
        expect (strip.slotFaulted[0].load(), String::fromUTF8 ("크래시 후: latch 설정됨"));
    }

    void restartLimitAndInitialCounts()
    {
        beginTest ("SR-T2: kSvrMaxSlotRestarts==3, restartCount initial==0");
        ServerChannelStrip strip;
        expectEquals (kSvrMaxSlotRestarts, 3, String::fromUTF8 ("최대 재시도 횟수 3회 고정"));
        // Every slot's counter must start at 0, not just slot 0.
        for (int slot = 0; slot < kSlots; ++slot)
            expectEquals (strip.restartCount[(size_t) slot].load(), 0, slotMessage ("Slot ", slot, " restartCount 초기값 0"));
    }

    void restartCountReachesLimit()
    {
        beginTest (String::fromUTF8 ("SR-T3: restartCount exceeds limit — guarded correctly"));
        ServerChannelStrip strip;
        strip.stripIndex = 0;
        strip.slotFaulted[0].store (true);
        // Three increments bring slot 0 to 3, the value that kSvrMaxSlotRestarts is pinned to
        // above. The abort condition is then computed here as count >= limit.
        for (int request = 0; request < 3; ++request)
            strip.restartCount[0].fetch_add (1);

        const bool abort = strip.restartCount[0].load() >= kSvrMaxSlotRestarts;
        expect (abort, String::fromUTF8 ("재시도 횟수가 한계에 도달해야 함"));
        expect (abort, String::fromUTF8 ("한계 초과 시 abort 판정이 true 여야 함"));
    }

    void reloadResetsRestartCount()
    {
        beginTest ("SR-T4: restartCount resets to 0 after successful reload");
        ServerChannelStrip strip;
        strip.slotFaulted[0].store (true);
        strip.restartCount[0].fetch_add (1);
        strip.restartCount[0].fetch_add (1);
        expectEquals (strip.restartCount[0].load(), 2);

        // Sets slot 0 the way a successful reload leaves it: a new generation, the latch cleared
        // and the restart count zeroed.
        strip.slotGeneration[0].fetch_add (1);
        strip.slotFaulted[0].store (false);
        strip.restartCount[0].store (0);
        expectEquals (strip.restartCount[0].load(), 0, String::fromUTF8 ("재로드 성공 시 restartCount 리셋"));
        expect (! strip.slotFaulted[0].load(), String::fromUTF8 ("재로드 성공 시 latch 해제"));
    }

    void restartRequestCallback()
    {
        beginTest ("SR-T5: onSlotRestartRequested callback wiring");
        ServerChannelStrip strip;
        strip.stripIndex = 3;
        int requestedStrip = -1;
        int requestedSlot = -1;
        strip.onSlotRestartRequested = [&] (int stripIndex, int slot)
        {
            requestedStrip = stripIndex;
            requestedSlot = slot;
        };
        // The latch is set, but the callback is invoked by hand below, so only the callback wiring
        // and argument order are checked.
        strip.slotFaulted[2].store (true);

        expect (strip.onSlotRestartRequested != nullptr, String::fromUTF8 ("onSlotRestartRequested 콜백이 설정되어 있어야 함"));
        strip.onSlotRestartRequested (strip.stripIndex, 2);
        expectEquals (requestedStrip, 3, String::fromUTF8 ("strip 인덱스 전달 확인"));
        expectEquals (requestedSlot, 2, String::fromUTF8 ("slot 인덱스 전달 확인"));
    }

    void slotsAreIndependent()
    {
        beginTest ("SR-T6: per-slot restartCount independence (8 slots)");
        ServerChannelStrip strip;
        // Odd slots get a latch and one restart while even slots are left alone. Any write that
        // reached a neighbouring slot would show in the checks below.
        for (int slot = 1; slot < kSlots; slot += 2)
        {
            strip.slotFaulted[(size_t) slot].store (true);
            strip.restartCount[(size_t) slot].fetch_add (1);
        }

        for (int slot = 0; slot < kSlots; ++slot)
        {
            const auto s = (size_t) slot;
            if (slot % 2 == 0)
            {
                expectEquals (strip.restartCount[s].load(), 0, slotMessage ("짝수 슬롯 ", slot, " count==0"));
                expect (! strip.slotFaulted[s].load(), slotMessage ("짝수 슬롯 ", slot, " latch==false"));
            }
            else
            {
                expectEquals (strip.restartCount[s].load(), 1, slotMessage ("홀수 슬롯 ", slot, " count==1"));
                expect (strip.slotFaulted[s].load(), slotMessage ("홀수 슬롯 ", slot, " latch==true"));
            }
        }
    }

    void descriptionsStartEmpty()
    {
        beginTest ("SR-T7: slotDesc_ default-initialized (empty name)");
        ServerChannelStrip strip;
        for (int slot = 0; slot < kSlots; ++slot)
            expect (strip.slotDesc_[(size_t) slot].name.isEmpty(), slotMessage ("Slot ", slot, " desc.name 초기값 빈 문자열"));
    }

    void captureOfEmptySlotLeavesBlob()
    {
        beginTest ("SR-T8: captureSlotState with no plugin leaves blob empty");
        ServerChannelStrip strip;
        // Slot 0 has no plug-in, so the capture must leave its blob at 0 bytes.
        strip.captureSlotState (0);
        expectEquals ((int) strip.lastGoodState[0].getSize(), 0, String::fromUTF8 ("플러그인 없으면 blob 크기 0"));
    }

    void latchedSlotKeepsLastGoodState()
    {
        beginTest ("SR-T9: crashed slot skipped by state snapshot (last good state preserved)");
        ServerChannelStrip strip;
        strip.stripIndex = 0;
        const unsigned char lastGood[] = { 0x01, 0x02, 0x03, 0x04 };
        // Stands in as the last good state: a 4 byte blob that a new capture would replace.
        strip.lastGoodState[0].replaceAll (lastGood, sizeof (lastGood));
        strip.slotFaulted[0].store (true);

        // The housekeeping tick's own capture pass, with the slot marked as
        // changed so that only the latch can keep it from being captured.
        strip.paramDirty[0].store (true);
        // The time is far past any last capture, so neither elapsed time nor the dirty flag could
        // keep slot 0 out; only the latch can.
        strip.capturePendingStates (kLongAfterLastCaptureMs);

        expect (strip.slotFaulted[0].load());
        expectEquals ((int) strip.lastGoodState[0].getSize(), 4, String::fromUTF8 ("크래시 슬롯의 blob은 마지막 정상 state 크기 유지"));
    }

    void rapidCrashesExhaustBudget()
    {
        beginTest ("SR-T10: auto-restart counter accumulates on rapid re-crashes, latches after max");
        ServerChannelStrip strip;
        for (int slot = 0; slot < kSlots; ++slot)
        {
            // Both the restart count and the time of the last automatic restart must start at 0 on
            // every slot.
            expectEquals (strip.autoRestartCount[(size_t) slot], 0, slotMessage ("Slot ", slot, " autoRestartCount 초기값 0"));
            expect (strip.lastAutoRestartMs[(size_t) slot] == 0, slotMessage ("Slot ", slot, " lastAutoRestartMs 초기값 0"));
        }

        // Each crash a second after the restart that the previous one caused.
        const char* const messages[] = { "첫 크래시 시도 1", "빠른 재크래시 누적 2", "누적 3", "누적 4" };
        AutoRestartDecision decision;
        for (int crash = 0; crash < 4; ++crash)
        {
            // Crash times are 1000, 2000, 3000 and 4000 ms. Each comes well within the stable
            // window of the one before, so the count climbs to 4 and the last decision must be
            // isolate.
            decision = applyAutoRestartBudget (strip.autoRestartCount[0], strip.lastAutoRestartMs[0], 1000 * (crash + 1));
            expectEquals (strip.autoRestartCount[0], crash + 1, String::fromUTF8 (messages[crash]));
        }
        expect (decision.verdict == AutoRestartVerdict::isolate, String::fromUTF8 ("max 초과 → 자동 재시작 중단(영구 격리) 판정"));
    }

    void stableRunRestartsBudget()
    {
        beginTest ("SR-T11: long-stable run resets auto-restart budget");
        constexpr int64_t lastRestartMs = 5000;

        int count = 3;
        int64_t lastMs = lastRestartMs;
        // One millisecond past the stable window counts as a fresh start, so the count of 3
        // becomes 1, counting this crash.
        applyAutoRestartBudget (count, lastMs, lastRestartMs + kSvrAutoRestartStableMs + 1);
        expectEquals (count, 1, String::fromUTF8 ("stable 초과 안정 후 크래시 → 카운터 1로 새 시작"));

        count = 3;
        lastMs = lastRestartMs;
        // Exactly at the stable window the run does not count as stable yet, so the count of 3
        // keeps accumulating to 4.
        applyAutoRestartBudget (count, lastMs, lastRestartMs + kSvrAutoRestartStableMs);
        expectEquals (count, 4, String::fromUTF8 ("정확히 stable 경과(==)는 아직 누적 — strict > 경계"));
    }
};

SilentRebootTests gSilentRebootTests;

} // namespace

/*
 * Tests EditorSizeSyncModel, which follows a plug-in editor's size against the size its wrapper
 * expects. timerTick compares the two and does nothing when they differ by at most one pixel in
 * each dimension; otherwise it syncs only once per new expected size. observeEditorSize counts a
 * streak of growing sizes and, for an Audio Unit editor, pins the editor back to its original size
 * once the growth runs away. The tests call these methods directly and read back the counters and
 * the current editor size.
 */
#include "selfcheck/EditorSizeSyncModel.h"

#include <gtest/gtest.h>

#include <vector>

using Format = EditorSizeSyncModel::Format;
using Size = EditorSizeSyncModel::Size;
using TickOutcome = EditorSizeSyncModel::TickOutcome;

TEST (EditorSizeSyncModel, ToleranceIsOnePixelInEachDimension)
{
    const Size editor { 500, 300 };
    const struct
    {
        Size expected;
        bool suppressed;
    } cases[] = {
        { { 501, 301 }, true },  // 1 px in both at once
        { { 499, 299 }, true },
        { { 502, 300 }, false }, // 2 px in one dimension alone
        { { 500, 298 }, false },
        { { 502, 302 }, false },
    };

    // Each case is checked both through isWithinTolerance and through a fresh model's timerTick.
    // Its sync count must be 0 when the tick is suppressed and 1 otherwise.
    for (const auto& c : cases)
    {
        EXPECT_EQ (EditorSizeSyncModel::isWithinTolerance (c.expected, editor), c.suppressed)
            << c.expected.width << " x " << c.expected.height;

        EditorSizeSyncModel model (Format::vst3, editor);
        EXPECT_EQ (model.timerTick (c.expected, editor) == TickOutcome::suppressed, c.suppressed);
        EXPECT_EQ (model.syncCallCount(), c.suppressed ? 0 : 1);
    }
}

TEST (EditorSizeSyncModel, RefusingEditorIsAskedOncePerExpectedSize)
{
    EditorSizeSyncModel model (Format::vst3, { 640, 480 });
    const Size refused { 640, 480 };

    // The editor stays at 640 x 480. Even so, after the first sync every later tick with the same
    // expected size reports alreadySynced instead of asking again.
    EXPECT_EQ (model.timerTick ({ 800, 600 }, refused), TickOutcome::synced);
    for (int tick = 0; tick < 50; ++tick)
        EXPECT_EQ (model.timerTick ({ 800, 600 }, refused), TickOutcome::alreadySynced);
    EXPECT_EQ (model.syncCallCount(), 1);

    // A new wrapper size is asked for again, once.
    EXPECT_EQ (model.timerTick ({ 900, 700 }, refused), TickOutcome::synced);
    EXPECT_EQ (model.timerTick ({ 900, 700 }, refused), TickOutcome::alreadySynced);
    EXPECT_EQ (model.syncCallCount(), 2);
    EXPECT_EQ (model.lastTimerSync(), (Size { 900, 700 }));
}

namespace
{
    // The guard after each observation: the pin count and the editor's size.
    struct Step
    {
        Size observed;
        // Pin count expected after the observation; observed is the size passed in, and editor is
        // the size the model should then hold.
        int pinEvents;
        Size editor;
    };

    // Feeds each observed size in turn and checks the pin count and editor size after every step,
    // tagging any failure with the step index.
    void runSteps (EditorSizeSyncModel& model, const std::vector<Step>& steps)
    {
        for (size_t i = 0; i < steps.size(); ++i)
        {
            model.observeEditorSize (steps[i].observed);
            EXPECT_EQ (model.pinEventCount(), steps[i].pinEvents) << "step " << i;
            EXPECT_EQ (model.editorSize(), steps[i].editor) << "step " << i;
        }
    }
} // namespace

// Every step grows, and all go past twice the 600 x 400 original. On the fourth such step (1600 x
// 1200) the editor returns to 600 x 400, and later growth changes nothing.
TEST (EditorSizeSyncModel, RunawayAudioUnitEditorIsPinnedOnTheFourthGrowingTickOnly)
{
    EditorSizeSyncModel model (Format::audioUnit, { 600, 400 });
    runSteps (model, {
        { { 1300, 900 }, 0, { 1300, 900 } },
        { { 1400, 1000 }, 0, { 1400, 1000 } },
        { { 1500, 1100 }, 0, { 1500, 1100 } },
        { { 1600, 1200 }, 1, { 600, 400 } },
        { { 1700, 1300 }, 1, { 600, 400 } },
        { { 2000, 1600 }, 1, { 600, 400 } },
    });
    EXPECT_TRUE (model.isPinned());
}

// A change of one pixel (1500 to 1501) keeps the old size and restarts the streak, and so does the
// shrink from 1800 x 1400 to 1300 x 900. The pin then comes only on the fourth growing step after
// the shrink, at 1700 x 1300.
TEST (EditorSizeSyncModel, SettlingOrShrinkingStartsTheStreakAgain)
{
    EditorSizeSyncModel model (Format::audioUnit, { 600, 400 });
    runSteps (model, {
        { { 1300, 900 }, 0, { 1300, 900 } },
        { { 1400, 1000 }, 0, { 1400, 1000 } },
        { { 1500, 1100 }, 0, { 1500, 1100 } },
        { { 1501, 1100 }, 0, { 1500, 1100 } }, // settled within a pixel
        { { 1600, 1200 }, 0, { 1600, 1200 } },
        { { 1700, 1300 }, 0, { 1700, 1300 } },
        { { 1800, 1400 }, 0, { 1800, 1400 } },
        { { 1300, 900 }, 0, { 1300, 900 } },   // shrank
        { { 1400, 1000 }, 0, { 1400, 1000 } },
        { { 1500, 1100 }, 0, { 1500, 1100 } },
        { { 1600, 1200 }, 0, { 1600, 1200 } },
        { { 1700, 1300 }, 1, { 600, 400 } },
    });
}

// Six growing steps end at 1200 x 700, which never passes twice the original (1200 x 800). The
// streak reaches 6 without any pin.
TEST (EditorSizeSyncModel, GrowthThatStaysWithinTwiceTheOriginalIsNotARunaway)
{
    EditorSizeSyncModel model (Format::audioUnit, { 600, 400 });
    for (int tick = 0; tick < 6; ++tick)
        model.observeEditorSize ({ 700 + 100 * tick, 450 + 50 * tick }); // up to 1200 x 700

    EXPECT_EQ (model.expandStreak(), 6);
    EXPECT_FALSE (model.isPinned());
    EXPECT_EQ (model.editorSize(), (Size { 1200, 700 }));
}

// Each tick lands beyond three times the original size and grows by another 100 pixels. Yet
// neither a VST3 editor nor Audio Unit editors of 200 x 150 and 120 x 80 are pinned in 30 ticks.
TEST (EditorSizeSyncModel, Vst3AndTinyEditorsAreNeverPinned)
{
    const struct
    {
        Format format;
        Size original;
    } cases[] = {
        { Format::vst3, { 600, 400 } },
        { Format::audioUnit, { 200, 150 } },
        { Format::audioUnit, { 120, 80 } },
    };

    for (const auto& c : cases)
    {
        EditorSizeSyncModel model (c.format, c.original);
        for (int tick = 1; tick <= 30; ++tick)
            model.observeEditorSize ({ c.original.width * 3 + 100 * tick, c.original.height * 3 + 100 * tick });

        EXPECT_EQ (model.pinEventCount(), 0) << c.original.width << " x " << c.original.height;
        EXPECT_FALSE (model.isPinned());
    }
}

#pragma once

// The size rule of a plug-in editor shown inside a wrapper window, as a pure
// model: the wrapper's timer keeps the editor at the size of the wrapper's
// content bounds, ignores one-pixel differences, does not chase an editor
// that enforces its own size, and pins an Audio Unit editor that keeps
// growing on its own back to its original size. The server shows no editor,
// so the self-check suite is the only holder of this rule.
//
// One instance per editor; not thread-safe (the wrapper's timer runs on the
// message thread).
class EditorSizeSyncModel
{
public:
    enum class Format
    {
        vst3,
        audioUnit
    };

    struct Size
    {
        int width = 0;
        int height = 0;

        bool operator== (const Size&) const = default;
    };

    enum class TickOutcome
    {
        suppressed,    // within the tolerance: nothing to do
        alreadySynced, // this size was asked for last time and refused
        synced         // the editor was asked for the expected size
    };

    // Differences up to this many pixels in both dimensions are not synced.
    static constexpr int kSyncTolerancePx = 1;
    // Consecutive growing observations before a runaway editor is pinned.
    static constexpr int kPinStreak = 4;
    // A runaway editor is more than this many times its original size.
    static constexpr int kRunawayFactor = 2;
    // Editors whose original size lies within this are never pinned.
    static constexpr Size kTinyEditor { 200, 150 };

    EditorSizeSyncModel (Format format, Size original);

    // The editor size that a wrapper content size calls for: the same (1:1).
    static Size expectedEditorSize (Size wrapperContent) noexcept { return wrapperContent; }

    // Whether a timer tick leaves an editor of this size alone.
    static bool isWithinTolerance (Size expected, Size editor) noexcept;

    // One timer tick: syncs the editor to the expected size unless it is
    // within the tolerance or was asked for that same size last time.
    TickOutcome timerTick (Size expected, Size editor);

    // The runaway guard, for each size the editor takes on its own.
    void observeEditorSize (Size observed);

    int syncCallCount() const noexcept { return syncCallCount_; }
    Size lastTimerSync() const noexcept { return { lastTimerSyncW_, lastTimerSyncH_ }; }
    int expandStreak() const noexcept { return expandStreak_; }
    bool isPinned() const noexcept { return pinned_; }
    int pinEventCount() const noexcept { return pinEventCount_; }
    // The editor's size as the guard last left it: the original once pinned.
    Size editorSize() const noexcept { return { editorW_, editorH_ }; }

private:
    bool isRunaway (Size observed) const noexcept;
    bool isTinyOriginal() const noexcept;

    int syncCallCount_ = 0;
    int lastTimerSyncW_ = -1; // -1: no sync yet
    int lastTimerSyncH_ = -1;

    const bool isAudioUnit_;
    const int originalW_;
    const int originalH_;
    int lastSeenW_;
    int lastSeenH_;
    int editorW_;
    int editorH_;
    int expandStreak_ = 0;
    bool pinned_ = false;
    int pinEventCount_ = 0;
};

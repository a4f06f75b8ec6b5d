#include "selfcheck/EditorSizeSyncModel.h"

#include <cstdlib>

EditorSizeSyncModel::EditorSizeSyncModel (Format format, Size original)
    : isAudioUnit_ (format == Format::audioUnit),
      originalW_ (original.width),
      originalH_ (original.height),
      lastSeenW_ (original.width),
      lastSeenH_ (original.height),
      editorW_ (original.width),
      editorH_ (original.height)
{
}

bool EditorSizeSyncModel::isWithinTolerance (Size expected, Size editor) noexcept
{
    return std::abs (expected.width - editor.width) <= kSyncTolerancePx
        && std::abs (expected.height - editor.height) <= kSyncTolerancePx;
}

EditorSizeSyncModel::TickOutcome EditorSizeSyncModel::timerTick (Size expected, Size editor)
{
    if (isWithinTolerance (expected, editor))
        return TickOutcome::suppressed;

    // An editor that answered the last sync with a size of its own would
    // otherwise be asked again on every tick, and each resize it refuses
    // would start the next.
    if (expected == lastTimerSync())
        return TickOutcome::alreadySynced;

    ++syncCallCount_;
    lastTimerSyncW_ = expected.width;
    lastTimerSyncH_ = expected.height;
    return TickOutcome::synced;
}

bool EditorSizeSyncModel::isRunaway (Size observed) const noexcept
{
    return observed.width > kRunawayFactor * originalW_ || observed.height > kRunawayFactor * originalH_;
}

bool EditorSizeSyncModel::isTinyOriginal() const noexcept
{
    return originalW_ <= kTinyEditor.width && originalH_ <= kTinyEditor.height;
}

void EditorSizeSyncModel::observeEditorSize (Size observed)
{
    if (isWithinTolerance (observed, { lastSeenW_, lastSeenH_ }))
    {
        expandStreak_ = 0;
        return;
    }

    if (pinned_)
        return;

    const bool grew = observed.width > lastSeenW_ || observed.height > lastSeenH_;
    if (! grew)
    {
        expandStreak_ = 0;
        lastSeenW_ = editorW_ = observed.width;
        lastSeenH_ = editorH_ = observed.height;
        return;
    }

    ++expandStreak_;

    // Only Audio Unit editors have been seen to grow without end; a small
    // editor that grows is taken to be opening a panel, not running away.
    if (expandStreak_ >= kPinStreak && isAudioUnit_ && ! isTinyOriginal() && isRunaway (observed))
    {
        pinned_ = true;
        ++pinEventCount_;
        lastSeenW_ = editorW_ = originalW_;
        lastSeenH_ = editorH_ = originalH_;
        return;
    }

    lastSeenW_ = editorW_ = observed.width;
    lastSeenH_ = editorH_ = observed.height;
}

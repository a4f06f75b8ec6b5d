/*
 * Joining never happens here, so leaving has nothing to undo.
 */
#include "platform/AudioWorkInterval.h"

namespace tovi::platform
{

bool joinAudioWorkInterval (const char*) noexcept
{
    return false;
}

void leaveAudioWorkInterval() noexcept
{
}

} // namespace tovi::platform

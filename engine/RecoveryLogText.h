#pragma once

#include "engine/ServerChannelStrip.h"

#include <juce_core/juce_core.h>

// Pieces of the crash and reload lines of the server log. Any thread.
namespace recoveryLog
{

inline bool isValidSlot (int slot) noexcept
{
    return slot >= 0 && slot < ServerChannelStrip::kNumSlots;
}

// "Ch 3 Slot 5" for strip index 2, slot 4: channels and slots are printed
// 1-based, as the clients number them.
inline juce::String slotText (int stripIndex, int slot)
{
    return "Ch " + juce::String (stripIndex + 1) + " Slot " + juce::String (slot + 1);
}

// A blank, an em dash (U+2014) and a blank.
inline juce::String dash()
{
    return juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 "));
}

} // namespace recoveryLog

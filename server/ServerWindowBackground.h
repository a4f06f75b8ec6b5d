#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What the server window paints under its controls: the background, the
// header band with the logo and the title centred as one group, the header's
// separator and the accent line across the status block. It depends only on
// the width, so the window repaints it only through the framework.
// Message thread only.
struct ServerWindowBackground
{
    ServerWindowBackground() = delete;

    static constexpr float kHeaderHeight = 50.0f;
    static constexpr int kAccentLineY = 260;

    // The logo's measures derive from its outer radius: the inner arcs lie at
    // 0.7 and 0.4 of it, the stroke is 0.175 of it, and the title starts a
    // fixed gap after the logo's box.
    static constexpr float kLogoRadius = 19.0f;
    static constexpr float kLogoStroke = 0.175f * kLogoRadius;
    static constexpr float kLogoBoxWidth = 2.0f * kLogoRadius + kLogoStroke;
    static constexpr float kTitleGap = 12.0f;

    static void paint (juce::Graphics& g, int width, const juce::String& title);

    // The left edge of the logo and title group for the window's width; the
    // group is centred, so it is negative when the group is wider.
    static float groupLeft (int width, const juce::String& title);

    static juce::Font titleFont();
};

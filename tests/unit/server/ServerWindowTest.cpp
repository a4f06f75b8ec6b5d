// The window's layout rules and the painted background at the edges of its
// width (the real window is read back from the screen by a black-box test).

#include "server/ServerControls.h"
#include "server/ServerWindowBackground.h"

#include <gtest/gtest.h>

namespace
{

// One expected placement: a name for the trace, the control, and the bounds it should get.
struct Placed
{
    const char* name;
    juce::Component& control;
    juce::Rectangle<int> bounds;
};

juce::Colour pixelAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

// The background painted for the width into an image wider than that.
juce::Image paintedBackground (int width, int height)
{
    // The image is always 600 wide and cleared to transparent, so pixels beyond the painted width
    // can still be read.
    juce::Image image (juce::Image::ARGB, 600, height, true);
    juce::Graphics g (image);
    ServerWindowBackground::paint (g, width, "Tovi Server");
    return image;
}

} // namespace

TEST (ServerWindowLayout, EveryControlGetsItsRowAtTheWindowsSize)
{
    juce::Component content;
    ServerControls controls;
    controls.addTo (content);
    // 600 by 490 is the window's own size.
    controls.layOut ({ 0, 0, 600, 490 });

    // Rows stack downward from y 90; the address row splits the width into the label from 20 to
    // 80, the list up to 504 and the refresh button from 512 to 578.
    const Placed placed[] = {
        { "status", controls.statusLabel, { 20, 90, 560, 28 } },
        { "bind ip", controls.bindIpLabel, { 20, 118, 60, 30 } },
        { "addresses", controls.ipComboBox, { 80, 120, 424, 26 } },
        { "refresh", controls.refreshButton, { 512, 120, 66, 26 } },
        { "clients", controls.clientsLabel, { 20, 148, 560, 24 } },
        { "format", controls.audioConfigLabel, { 20, 172, 560, 24 } },
        { "load", controls.dspLoadLabel, { 20, 196, 560, 24 } },
        { "plug-ins", controls.pluginCountLabel, { 20, 220, 560, 24 } },
        { "scan", controls.scanButton, { 20, 294, 560, 32 } },
        { "server", controls.serverButton, { 20, 334, 560, 32 } },
        { "server ip", controls.serverIpLabel, { 20, 370, 560, 26 } },
        { "jitter", controls.jitterLabel, { 20, 428, 260, 20 } },
        { "jitter status", controls.jitterStatusLabel, { 280, 428, 300, 20 } },
        { "jitter slider", controls.jitterSlider, { 20, 448, 560, 22 } },
    };

    for (const auto& p : placed)
    {
        SCOPED_TRACE (p.name);
        EXPECT_EQ (p.control.getBounds(), p.bounds);
        EXPECT_TRUE (p.control.isVisible());
    }

    // The accent line falls in the empty end of the status block.
    EXPECT_LT (controls.pluginCountLabel.getBottom(), ServerWindowBackground::kAccentLineY);
}

TEST (ServerWindowLayout, NoControlGetsANegativeSizeAtAnySize)
{
    juce::Component content;
    ServerControls controls;
    controls.addTo (content);

    // A normal, a tiny and an empty area are laid out in turn over the same controls.
    for (const auto size : { juce::Rectangle<int> (0, 0, 600, 420), juce::Rectangle<int> (0, 0, 30, 30),
                             juce::Rectangle<int> (0, 0, 0, 0) })
    {
        controls.layOut (size);
        for (auto* child : content.getChildren())
        {
            EXPECT_GE (child->getWidth(), 0);
            EXPECT_GE (child->getHeight(), 0);
        }
    }

    // At the old 420 px the slider had no height left; the buttons did.
    controls.layOut ({ 0, 0, 600, 420 });
    EXPECT_EQ (controls.serverButton.getBounds(), juce::Rectangle<int> (20, 334, 560, 32));
    EXPECT_EQ (controls.jitterSlider.getHeight(), 0);
}

TEST (ServerWindowBackground, TheLinesAreDrawnOnlyWhereTheWidthLeavesRoomForThem)
{
    // The fill colour of the background and the colour of its separator row.
    const juce::Colour background (0xFF1A1A2E);
    const juce::Colour separator (0xFF35353A);

    struct Case
    {
        int width;
        bool accentLine;
    };

    // 40 px is too narrow for the accent line and 41 px is the narrowest width that gets it; 600
    // is the full window.
    for (const auto c : { Case { 40, false }, Case { 41, true }, Case { 600, true } })
    {
        SCOPED_TRACE (c.width);
        const auto image = paintedBackground (c.width, 300);
        // The separator is row 50 and reaches the last painted column, with the fill directly
        // below it.
        EXPECT_EQ (pixelAt (image, c.width - 1, 50), separator);
        EXPECT_EQ (pixelAt (image, c.width - 1, 51), background);
        EXPECT_EQ (pixelAt (image, c.width / 2, ServerWindowBackground::kAccentLineY) != background, c.accentLine);
    }

    // At zero width no separator is painted, so column 0 of row 50 reads the fill colour.
    EXPECT_EQ (pixelAt (paintedBackground (0, 60), 0, 50), background);
}

TEST (ServerWindowBackground, TheTitleGroupIsCentredAndOverhangsANarrowWindow)
{
    const float wide = ServerWindowBackground::groupLeft (600, "Tovi Server");
    const float titleWidth = ServerWindowBackground::titleFont().getStringWidthFloat ("Tovi Server");

    // The group is the title plus 53.325 px and is centred, so its left margin appears twice in a
    // sum of 600; at 100 px the group is wider than the window and its left edge goes negative.
    EXPECT_NEAR (wide + titleWidth + 53.325f + wide, 600.0f, 0.01f);
    EXPECT_LT (ServerWindowBackground::groupLeft (100, "Tovi Server"), 0.0f);
}

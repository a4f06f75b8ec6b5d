/*
 * Paints the server window's header area: it fills the whole background, draws the header band,
 * then places the logo and the title as one centred group whose left edge comes from groupLeft,
 * which measures the title with the same titleFont used for drawing. The logo is three concentric
 * arcs, each with its own gradient. A one-pixel separator follows the band, and an accent line
 * inset from both sides is drawn only when the window is wide enough.
 */
#include "server/ServerWindowBackground.h"

namespace
{

constexpr juce::uint32 kBackground = 0xFF1A1A2E;
constexpr juce::uint32 kHeaderBand = 0xFF1B1B1F;
constexpr juce::uint32 kTitleColour = 0xFFE0E0E4;
constexpr juce::uint32 kSeparator = 0xFF35353A;
constexpr juce::uint32 kAccentLine = 0x4C00D4AA;
constexpr juce::uint32 kLogoStartRgb = 0x3DD68C;
constexpr juce::uint32 kLogoEndRgb = 0x3B82F6;

// Each arc leaves a quarter circle open towards the title: from half past
// four round through six, nine and twelve o'clock to half past one.
constexpr float kArcFrom = 0.75f * juce::MathConstants<float>::pi;
constexpr float kArcTo = 2.25f * juce::MathConstants<float>::pi;

void paintLogo (juce::Graphics& g, float cx, float cy)
{
    using Background = ServerWindowBackground;

    struct Arc
    {
        float radiusFactor;
        juce::uint8 alpha;
    };

    // Outer to inner arc, each more opaque than the one outside it; the innermost is fully opaque.
    static constexpr Arc arcs[] = { { 1.0f, 0x52 }, { 0.7f, 0x9E }, { 0.4f, 0xFF } };

    const juce::PathStrokeType stroke (Background::kLogoStroke, juce::PathStrokeType::curved,
                                       juce::PathStrokeType::rounded);

    for (const auto& arc : arcs)
    {
        const float radius = Background::kLogoRadius * arc.radiusFactor;
        juce::Path path;
        path.addCentredArc (cx, cy, radius, radius, 0.0f, kArcFrom, kArcTo, true);

        // The gradient spans the logo's outer width and slants downwards inside the band; it is
        // rebuilt for each arc so it carries that arc's alpha.
        g.setGradientFill (juce::ColourGradient (juce::Colour (kLogoStartRgb).withAlpha (arc.alpha),
                                                 cx - Background::kLogoRadius, 6.0f,
                                                 juce::Colour (kLogoEndRgb).withAlpha (arc.alpha),
                                                 cx + Background::kLogoRadius, 44.0f, false));
        g.strokePath (path, stroke);
    }
}

} // namespace

juce::Font ServerWindowBackground::titleFont()
{
    return juce::Font (26.0f, juce::Font::bold);
}

float ServerWindowBackground::groupLeft (int width, const juce::String& title)
{
    const float titleWidth = titleFont().getStringWidthFloat (title);
    // Example: kLogoStroke is 3.325, so the box is 41.325; with a gap of 12, a width of 400 and a
    // title 200 wide, left = (400 - 253.325) / 2 = 73.3375.
    return ((float) width - (titleWidth + kLogoBoxWidth + kTitleGap)) / 2.0f;
}

void ServerWindowBackground::paint (juce::Graphics& g, int width, const juce::String& title)
{
    g.fillAll (juce::Colour (kBackground));

    g.setColour (juce::Colour (kHeaderBand));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, (float) width, kHeaderHeight));

    const auto font = titleFont();
    const float titleWidth = font.getStringWidthFloat (title);
    const float left = groupLeft (width, title);

    paintLogo (g, left + kLogoBoxWidth / 2.0f, kHeaderHeight / 2.0f);

    g.setColour (juce::Colour (kTitleColour));
    g.setFont (font);
    const auto titleX = static_cast<int> (left + kLogoBoxWidth + kTitleGap);
    // The few extra pixels give the measured text some slack, so drawText, which may shorten text
    // that does not fit, keeps the title whole.
    g.drawText (title, juce::Rectangle<int> (titleX, 0, static_cast<int> (titleWidth + 4.0f), (int) kHeaderHeight),
                juce::Justification::centredLeft, true);

    if (width > 0)
    {
        g.setColour (juce::Colour (kSeparator));
        g.fillRect (0, (int) kHeaderHeight, width, 1);
    }

    // Holds exactly when width is over 40, so the line inset by 20 on each side always has a
    // positive length.
    if (width - 20 > 20)
    {
        g.setColour (juce::Colour (kAccentLine));
        g.fillRect (20, kAccentLineY, width - 40, 1);
    }
}

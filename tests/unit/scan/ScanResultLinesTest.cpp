/*
 * Tests ScanResultLines, which formats and parses the tagged text lines of a scan result. These
 * are SUB, DONE and WARN lines with their payloads, timeout reason texts, and DESC lines that
 * carry a whole plug-in description as one XML document. parse takes the text and a Reading mode
 * and returns the descriptions found plus a complete flag. In these cases complete is set only by
 * an upper-case DONE: tag that starts a line, and only in everyLine mode. Damaged or mis-tagged
 * descriptions are skipped rather than failing the parse.
 */
#include "scan/ScanResultLines.h"

#include <gtest/gtest.h>

using ToviCommon::ScanResultLines;

namespace
{

// Builds a String from UTF-8 bytes, so expected texts holding multi-byte characters compare
// correctly.
juce::String utf8 (const char* bytes) { return juce::String (juce::CharPointer_UTF8 (bytes)); }

// A fully filled-in description; each test changes only the fields it needs.
juce::PluginDescription gainDescription()
{
    juce::PluginDescription description;
    description.name = "Gain";
    description.pluginFormatName = "VST3";
    description.category = "Fx";
    description.manufacturerName = "Tovi";
    description.version = "1.0";
    description.fileOrIdentifier = "/p/Gain.vst3";
    description.uniqueId = 0x1234;
    description.numInputChannels = 2;
    description.numOutputChannels = 2;
    return description;
}

} // namespace

TEST (ScanResultLines, CountAndWarnLinesAreExact)
{
    EXPECT_EQ (ScanResultLines::subLine (3), "SUB:3");
    EXPECT_EQ (ScanResultLines::doneLine (0), "DONE:0");
    EXPECT_EQ (ScanResultLines::warnLine ("x"), "WARN:x");
    EXPECT_EQ (ScanResultLines::stallTimeoutReason (30, "/p/Hang.vst3"),
               utf8 ("stall timeout (30s no progress) \xe2\x80\x94 /p/Hang.vst3"));
    EXPECT_EQ (ScanResultLines::absoluteTimeoutReason (60, "/p/Hang.vst3"),
               utf8 ("absolute timeout (60s) \xe2\x80\x94 /p/Hang.vst3"));
}

TEST (ScanResultLines, DescriptionLineIsOneXmlDocumentOnOneLine)
{
    auto description = gainDescription();
    // descLine must escape these line breaks, since one raw CR or LF would split the description
    // over several lines and break parsing.
    description.name = "Line\nBreak\r\nName with a rather long text so that the attributes wrap";
    description.descriptiveName = "Second\rline";

    const auto line = ScanResultLines::descLine (description);

    EXPECT_TRUE (line.startsWith ("DESC:<?xml version=\"1.0\" encoding=\"UTF-8\"?> "));
    EXPECT_FALSE (line.containsAnyOf ("\r\n"));

    // Round trip: the single line parses back to a duplicate of the description with its name
    // intact. With no DONE line the result is not complete.
    const auto parsed = ScanResultLines::parse (line, ScanResultLines::Reading::everyLine);
    ASSERT_EQ (parsed.types.size(), 1);
    EXPECT_TRUE (parsed.types[0]->isDuplicateOf (description));
    EXPECT_EQ (parsed.types[0]->name, description.name);
    EXPECT_FALSE (parsed.complete);
}

TEST (ScanResultLines, ParsesEveryLineEndAndSkipsDamagedDescriptions)
{
    auto second = gainDescription();
    second.name = "Second";
    second.uniqueId = 0x5678;

    // Only two lines yield descriptions: the first (leading spaces, CR LF end) and the full second
    // DESC line ending in a lone CR. The unterminated XML, the wrong root element, the line cut
    // short by 30 characters and the lower-case tag are dropped. The DONE line with trailing
    // spaces still counts.
    const auto text = "  " + ScanResultLines::descLine (gainDescription()) + "\r\n"
                    + "DESC:<PLUGIN name=\"broken\"\r"
                    + "DESC:<NOTAPLUGIN/>\n"
                    + ScanResultLines::descLine (second).dropLastCharacters (30) + "\n"
                    + "\n"
                    + "desc:" + ScanResultLines::descLine (second).substring (5) + "\n"
                    + ScanResultLines::descLine (second) + "\r"
                    + "SUB:2\r\n"
                    + "WARN:whatever\n"
                    + "DONE:2  \r\n";

    const auto everyLine = ScanResultLines::parse (text, ScanResultLines::Reading::everyLine);
    ASSERT_EQ (everyLine.types.size(), 2);
    EXPECT_EQ (everyLine.types[0]->name, "Gain");
    EXPECT_EQ (everyLine.types[1]->name, "Second");
    EXPECT_TRUE (everyLine.complete);

    // In descriptionsOnly mode the same two descriptions are found, but the DONE line is not acted
    // on, so complete stays false.
    const auto descriptionsOnly = ScanResultLines::parse (text, ScanResultLines::Reading::descriptionsOnly);
    EXPECT_EQ (descriptionsOnly.types.size(), 2);
    EXPECT_FALSE (descriptionsOnly.complete);
}

TEST (ScanResultLines, CompletionNeedsTheDoneTag)
{
    // A DONE tag with no number still completes. A lower-case tag, DONE placed after another tag
    // on the same line, or empty text does not.
    const struct
    {
        const char* text;
        bool complete;
    } cases[] = {
        { "DONE:0\r\n", true },
        { "SUB:1\nDONE:", true },
        { "done:1\n", false },
        { "SUB:1\nWARN:DONE:1\n", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (ScanResultLines::parse (c.text, ScanResultLines::Reading::everyLine).complete, c.complete);
    }
}

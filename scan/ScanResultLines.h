#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ToviCommon
{

// The result lines through which a child scanning process reports to the
// server: "DESC:" with one plug-in description as a one-line XML document,
// "SUB:" with the running count, "DONE:" with the final count and "WARN:"
// with the reason of a forced finish. Both sides build and read them here.
// Pure functions: any thread.
struct ScanResultLines
{
    // "DESC:" and the description's XML document with every line break made a
    // blank; empty when the description has no XML form.
    static juce::String descLine (const juce::PluginDescription& description);
    static juce::String subLine (int count);
    static juce::String doneLine (int count);
    static juce::String warnLine (const juce::String& reason);

    // The reasons of the two forced finishes of a child scan.
    static juce::String absoluteTimeoutReason (int limitSeconds, const juce::String& pluginPath);
    static juce::String stallTimeoutReason (int limitSeconds, const juce::String& pluginPath);

    enum class Reading
    {
        everyLine,       // descriptions and the completion
        descriptionsOnly // descriptions alone, as from a child that was killed
    };

    struct Parsed
    {
        juce::OwnedArray<juce::PluginDescription> types; // every readable "DESC:", in line order
        bool complete = false;                           // a "DONE:" line was seen
    };

    // Reads the text of a result file or of a child's standard output. Lines
    // end with LF, CR LF or CR; blanks around a line are ignored; a "DESC:"
    // line that is not a plug-in description is skipped. The running count of
    // "SUB:" lines is not needed: the descriptions themselves are counted.
    static Parsed parse (const juce::String& text, Reading reading);
};

} // namespace ToviCommon

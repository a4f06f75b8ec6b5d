#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace ToviCommon
{

// The command line of a child scanning process, on both sides: the server
// builds it as an argument list, the child reads it back. Pure functions:
// any thread.
struct ScanChildCommandLine
{
    static constexpr const char* kScanPluginOption = "--scan-plugin";
    static constexpr const char* kResultFileOption = "--result-file";

    juce::String pluginPath;
    juce::String resultFile; // empty: the result lines go to standard output

    // The child's side. The arguments come without the program name, each
    // whole, and options match only exactly (case included). Selected when an
    // argument is "--scan-plugin" and another follows it; "--result-file" may
    // stand before or after it. Only the first occurrence of each option
    // counts, and each value loses one pair of enclosing quotes.
    static std::optional<ScanChildCommandLine> parse (const juce::StringArray& arguments);

    // The server's side: the executable, then each option followed by its
    // value, one argument each, so that no file name can be split into
    // options. Each value is wrapped in double quotes, which the child removes
    // again, so that a path that itself starts or ends with a quote reaches
    // the child unchanged.
    static juce::StringArray buildArguments (const juce::File& executable,
                                             const juce::String& pluginPath,
                                             const juce::File& resultFile);
};

} // namespace ToviCommon

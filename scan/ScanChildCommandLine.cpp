/*
 * Builds and parses the child's argument list: buildArguments wraps the plug-in and result paths
 * in quotes, and parse takes the value after each option with those quotes removed.
 */
#include "scan/ScanChildCommandLine.h"

namespace ToviCommon
{

namespace
{

// The value after the first argument that equals the option, if another follows.
std::optional<juce::String> valueAfter (const juce::StringArray& arguments, const char* option)
{
    const auto index = arguments.indexOf (option);

    // An option given as the last argument has no value and counts as absent: without a plug-in
    // path parse fails, and without a result file the name is empty.
    if (index < 0 || index + 1 >= arguments.size())
        return {};

    return arguments[index + 1].unquoted();
}

juce::String wrappedInQuotes (const juce::String& value)
{
    return "\"" + value + "\"";
}

} // namespace

std::optional<ScanChildCommandLine> ScanChildCommandLine::parse (const juce::StringArray& arguments)
{
    auto pluginPath = valueAfter (arguments, kScanPluginOption);

    if (! pluginPath.has_value())
        return {};

    return ScanChildCommandLine { *pluginPath, valueAfter (arguments, kResultFileOption).value_or (juce::String()) };
}

juce::StringArray ScanChildCommandLine::buildArguments (const juce::File& executable,
                                                        const juce::String& pluginPath,
                                                        const juce::File& resultFile)
{
    // The executable path comes first, as a process's first argument, and is not quoted.
    return { executable.getFullPathName(),
             kScanPluginOption, wrappedInQuotes (pluginPath),
             kResultFileOption, wrappedInQuotes (resultFile.getFullPathName()) };
}

} // namespace ToviCommon

/*
 * Tests ScanChildCommandLine, which builds the argument list for a scan child process from a
 * plug-in path and a result file and parses such lists back. parse selects the child role only
 * when an exact, case-sensitive --scan-plugin argument has a value after it. The first occurrence
 * of each option wins, and one surrounding quote pair is stripped. buildArguments keeps each value
 * as one quoted argument, and the round trip shows that paths with quotes or embedded option text
 * come back unchanged.
 */
#include "scan/ScanChildCommandLine.h"

#include <gtest/gtest.h>

using ToviCommon::ScanChildCommandLine;

namespace
{

struct ParseCase
{
    const char* label;
    juce::StringArray arguments;
    bool selected;
    const char* pluginPath;
    const char* resultFile;
};

} // namespace

TEST (ScanChildCommandLine, ReadsTheChildOptions)
{
    // Traces: "one pair only" strips just the outer quotes; a lone leading quote is removed; a
    // --result-file with no value leaves resultFile empty; the token after an option is taken even
    // when it looks like an option.
    const ParseCase cases[] = {
        { "path only", { "--scan-plugin", "/p/A.vst3" }, true, "/p/A.vst3", "" },
        { "with result file", { "--scan-plugin", "/p/A.vst3", "--result-file", "/t/r.txt" }, true, "/p/A.vst3", "/t/r.txt" },
        { "result file first", { "--result-file", "/t/r.txt", "--scan-plugin", "/p/A.vst3" }, true, "/p/A.vst3", "/t/r.txt" },
        { "double quotes removed", { "--scan-plugin", "\"/p/A B.vst3\"", "--result-file", "\"/t/r.txt\"" }, true, "/p/A B.vst3", "/t/r.txt" },
        { "single quotes removed", { "--scan-plugin", "'/p/A.vst3'" }, true, "/p/A.vst3", "" },
        { "one pair only", { "--scan-plugin", "\"\"/p/A.vst3\"\"" }, true, "\"/p/A.vst3\"", "" },
        { "leading quote alone", { "--scan-plugin", "\"/p/A.vst3" }, true, "/p/A.vst3", "" },
        { "result file last", { "--scan-plugin", "/p/A.vst3", "--result-file" }, true, "/p/A.vst3", "" },
        { "first occurrences count", { "--scan-plugin", "/p/A.vst3", "--result-file", "/t/1", "--scan-plugin", "/p/B.vst3", "--result-file", "/t/2" }, true, "/p/A.vst3", "/t/1" },
        { "other arguments ignored", { "-x", "--scan-plugin", "/p/A.vst3", "y" }, true, "/p/A.vst3", "" },
        { "option value is taken whole", { "--scan-plugin", "--result-file", "/t/r.txt" }, true, "--result-file", "/t/r.txt" },
        { "scan option last", { "/p/A.vst3", "--scan-plugin" }, false, "", "" },
        { "no arguments", {}, false, "", "" },
        { "other case", { "--Scan-Plugin", "/p/A.vst3" }, false, "", "" },
        { "not whole argument", { "--scan-plugin=/p/A.vst3" }, false, "", "" },
        { "joined with blank", { "--scan-plugin /p/A.vst3" }, false, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto parsed = ScanChildCommandLine::parse (c.arguments);
        ASSERT_EQ (parsed.has_value(), c.selected);

        if (parsed)
        {
            EXPECT_EQ (parsed->pluginPath, juce::String (c.pluginPath));
            EXPECT_EQ (parsed->resultFile, juce::String (c.resultFile));
        }
    }
}

TEST (ScanChildCommandLine, BuildsOneArgumentPerValue)
{
    // The path holds quotes and text shaped like another option, to show that it stays inside a
    // single argument.
    const auto arguments = ScanChildCommandLine::buildArguments (juce::File ("/opt/tovi/ToviServer"),
                                                                 "/p/My Plug \"X\" --result-file \"/evil\".vst3",
                                                                 juce::File ("/tmp/tovi_svr_scan_-12.txt"));

    // The executable comes first and unquoted; each value is wrapped in double quotes with its
    // inner quotes left unescaped.
    const juce::StringArray expected { "/opt/tovi/ToviServer",
                                       "--scan-plugin", "\"/p/My Plug \"X\" --result-file \"/evil\".vst3\"",
                                       "--result-file", "\"/tmp/tovi_svr_scan_-12.txt\"" };
    EXPECT_EQ (arguments, expected);
}

TEST (ScanChildCommandLine, PathsSurviveTheRoundTripUnchanged)
{
    const char* paths[] = { "/p/A.vst3", "/p/with blank.vst3", "\"/p/quoted.vst3\"", "/p/ends with quote'",
                            "'/p/starts with quote", "/p/x\" --result-file \"/tmp/y", "" };

    for (const auto* path : paths)
    {
        SCOPED_TRACE (path);
        auto arguments = ScanChildCommandLine::buildArguments (juce::File ("/bin/x"), path, juce::File ("/t/r.txt"));
        // parse receives the options only, as in the cases above, so the executable is dropped.
        arguments.remove (0);
        const auto parsed = ScanChildCommandLine::parse (arguments);
        ASSERT_TRUE (parsed.has_value());
        // Wrapping and then stripping one pair restores even paths that start or end with a quote;
        // the empty path becomes a bare pair of quotes and parses back empty while still selecting
        // the child role.
        EXPECT_EQ (parsed->pluginPath, juce::String (path));
        EXPECT_EQ (parsed->resultFile, "/t/r.txt");
    }
}

/*
 * Checks, from one table, which launch mode a command line selects and whether the single-instance
 * rule applies to it. Each row is turned into a StringArray and passed to chooseLaunchMode and
 * singleInstanceRuleApplies, traced by its arguments.
 */
#include "app/LaunchMode.h"

#include <gtest/gtest.h>

namespace
{

using tovi::LaunchMode;

struct ModeCase
{
    std::vector<const char*> arguments;
    LaunchMode mode;
    // In the table this is true exactly in the rows where no argument equals "--run-tests" or
    // "--scan-plugin".
    bool singleInstance;
};

juce::StringArray toArray (const std::vector<const char*>& arguments)
{
    juce::StringArray array;
    for (const auto* argument : arguments)
        array.add (juce::String::fromUTF8 (argument));
    return array;
}

// "--run-tests" anywhere wins over "--scan-plugin". "--scan-plugin" selects a child scan only when
// a path follows it, yet even without one it already turns off the single-instance rule.
const ModeCase modeCases[] = {
    { {}, LaunchMode::window, true },
    { { "--run-tests" }, LaunchMode::selfCheck, false },
    { { "-v", "x", "--run-tests" }, LaunchMode::selfCheck, false },
    { { "--scan-plugin", "/p.vst3", "--run-tests" }, LaunchMode::selfCheck, false },
    { { "--scan-plugin", "/p.vst3" }, LaunchMode::childScan, false },
    { { "--result-file", "/r.txt", "--scan-plugin", "/p.vst3" }, LaunchMode::childScan, false },
    { { "--scan-plugin" }, LaunchMode::window, false },
    { { "/p.vst3", "--scan-plugin" }, LaunchMode::window, false },
    // Options are whole arguments, exact, case included.
    { { "--RUN-TESTS" }, LaunchMode::window, true },
    { { "--Run-Tests" }, LaunchMode::window, true },
    { { "--run-tests=1" }, LaunchMode::window, true },
    { { " --run-tests" }, LaunchMode::window, true },
    { { "--run-tests --scan-plugin" }, LaunchMode::window, true },
    { { "--Scan-Plugin", "/p.vst3" }, LaunchMode::window, true },
    { { "--result-file", "/r.txt" }, LaunchMode::window, true },
};

} // namespace

TEST (LaunchMode, IsChosenFromWholeExactArguments)
{
    for (const auto& entry : modeCases)
    {
        const auto arguments = toArray (entry.arguments);
        // Joining with "|" keeps argument boundaries visible, so " --run-tests" and a single
        // two-word argument can be told apart in the failure output.
        SCOPED_TRACE (arguments.joinIntoString ("|").toStdString());

        EXPECT_EQ (tovi::chooseLaunchMode (arguments), entry.mode);
        EXPECT_EQ (tovi::singleInstanceRuleApplies (arguments), entry.singleInstance);
    }
}

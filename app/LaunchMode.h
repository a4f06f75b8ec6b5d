#pragma once

#include <juce_core/juce_core.h>

namespace tovi
{

// The three ways the program runs, chosen once from its arguments (without
// the program path, each whole). Options match only as whole arguments,
// exactly, case included.
enum class LaunchMode
{
    selfCheck, // "--run-tests" anywhere: the built-in checks, then exit
    childScan, // "--scan-plugin" and a path after it: scan one plug-in file
    window     // anything else: the window and the server
};

inline constexpr const char* kRunTestsOption = "--run-tests";
inline constexpr const char* kScanPluginOption = "--scan-plugin";

// "--run-tests" wins over "--scan-plugin"; "--scan-plugin" as the last
// argument selects the window.
LaunchMode chooseLaunchMode (const juce::StringArray& arguments);

// The single-instance rule holds unless either option is present, so that
// checks and child scans run beside a running server.
bool singleInstanceRuleApplies (const juce::StringArray& arguments);

} // namespace tovi

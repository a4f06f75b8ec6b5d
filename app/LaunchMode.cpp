/*
 * Maps the argument list to one launch mode and decides whether the single-instance lock applies;
 * both tests match whole arguments only.
 */
#include "app/LaunchMode.h"

namespace tovi
{

LaunchMode chooseLaunchMode (const juce::StringArray& arguments)
{
    if (arguments.contains (kRunTestsOption))
        return LaunchMode::selfCheck;

    const auto scanOption = arguments.indexOf (kScanPluginOption);
    // With { "--scan-plugin", "a.vst3" }, index 0 and size 2 pass; "--scan-plugin" alone gives 0 +
    // 1 == 1, which is not below the size.
    if (scanOption >= 0 && scanOption + 1 < arguments.size())
        return LaunchMode::childScan;

    return LaunchMode::window;
}

bool singleInstanceRuleApplies (const juce::StringArray& arguments)
{
    return ! arguments.contains (kRunTestsOption) && ! arguments.contains (kScanPluginOption);
}

} // namespace tovi

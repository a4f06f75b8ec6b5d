#include "app/LaunchMode.h"

#include "scan/ScanChildCommandLine.h"

namespace tovi
{

LaunchMode chooseLaunchMode (const juce::StringArray& arguments)
{
    if (arguments.contains (kRunTestsOption))
        return LaunchMode::selfCheck;

    if (ToviCommon::ScanChildCommandLine::parse (arguments).has_value())
        return LaunchMode::childScan;

    return LaunchMode::window;
}

bool singleInstanceRuleApplies (const juce::StringArray& arguments)
{
    return ! arguments.contains (kRunTestsOption)
        && ! arguments.contains (ToviCommon::ScanChildCommandLine::kScanPluginOption);
}

} // namespace tovi

#include "diagnostics/PowerStatusProbe.h"

#include <optional>
#include <unistd.h>

namespace ToviPatch
{

namespace
{
    constexpr int kProbeWaitMs = 2000;
    constexpr int kReapWaitMs = 500;

    // ChildProcess::start forks and reports success even when the program
    // does not exist, so the tool is checked before it is started.
    bool isRunnable (const juce::File& tool)
    {
        return tool.existsAsFile() && access (tool.getFullPathName().toRawUTF8(), X_OK) == 0;
    }

    // The tool's standard output, or nothing when it could not be started.
    std::optional<juce::String> runTool (const juce::File& tool, const juce::String& selector)
    {
        if (! isRunnable (tool))
            return std::nullopt;

        juce::ChildProcess process;
        if (! process.start (juce::StringArray { tool.getFullPathName(), "-g", selector },
                             juce::ChildProcess::wantStdOut))
            return std::nullopt;

        // A hung tool is killed rather than read until it closes its output,
        // which could hold the server start for ever.
        if (! process.waitForProcessToFinish (kProbeWaitMs))
        {
            process.kill();
            process.waitForProcessToFinish (kReapWaitMs);
        }

        return process.readAllProcessOutput();
    }
} // namespace

juce::String powerModeFromPs (const juce::String& output)
{
    if (output.contains ("AC Power"))
        return "ac";
    if (output.contains ("Battery Power"))
        return "battery";
    return {};
}

juce::String lowPowerModeFromCustom (const juce::String& output)
{
    for (const auto& line : juce::StringArray::fromLines (output))
    {
        const auto trimmed = line.trim();
        if (! trimmed.startsWithIgnoreCase ("lowpowermode"))
            continue;

        auto words = juce::StringArray::fromTokens (trimmed, " \t", "");
        words.removeEmptyStrings();
        return words.size() >= 2 ? words[1] : juce::String();
    }
    return {};
}

PowerInfo queryPowerInfo (const juce::File& tool)
{
    PowerInfo info;

    if (const auto ps = runTool (tool, "ps"))
    {
        if (const auto mode = powerModeFromPs (*ps); mode.isNotEmpty())
            info.powerMode = mode;
        info.pmsetStatus = "ok";
    }

    if (const auto custom = runTool (tool, "custom"))
        if (const auto lowPower = lowPowerModeFromCustom (*custom); lowPower.isNotEmpty())
            info.lowPowerMode = lowPower;

    return info;
}

} // namespace ToviPatch

/*
 * Checks queryPowerInfo and the two parsers it uses. queryPowerInfo runs a given tool file, and
 * when the tool cannot run it reports every field as "unknown" with status "failed". Tests write
 * small shell scripts into the temporary home, so each case controls exactly what the "-g ps" and
 * "-g custom" queries print, including a script that never exits. powerModeFromPs and
 * lowPowerModeFromCustom are also driven directly from case tables, where an empty result means
 * the answer was not recognised.
 */
#include "diagnostics/PowerStatusProbe.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

using ToviPatch::PowerInfo;
using ToviPatch::queryPowerInfo;

namespace
{

// A stand-in for the power-management tool: a shell script answering
// "-g ps" and "-g custom".
juce::File writeTool (const juce::String& name, const juce::String& script, bool executable = true)
{
    auto tool = tovi::test::tempHome().getChildFile (name);
    // The shebang comes first and lines end in "\n" so /bin/sh can run the script once it is
    // marked executable; the EXPECTs report a failed write or permission change where it happens
    // instead of as a confusing later mismatch.
    EXPECT_TRUE (tool.replaceWithText ("#!/bin/sh\n" + script, false, false, "\n"));
    EXPECT_TRUE (tool.setExecutePermission (executable));
    return tool;
}

void expectInfo (const PowerInfo& info, const char* mode, const char* lowPower, const char* status)
{
    EXPECT_EQ (info.powerMode, mode);
    EXPECT_EQ (info.lowPowerMode, lowPower);
    EXPECT_EQ (info.pmsetStatus, status);
}

} // namespace

TEST (PowerStatusProbe, MissingOrNotExecutableToolIsReportedAsFailed)
{
    expectInfo (queryPowerInfo (ToviPatch::kPmsetTool), "unknown", "unknown", "failed");
    expectInfo (queryPowerInfo (tovi::test::tempHome().getChildFile ("no-such-tool")), "unknown", "unknown", "failed");

    // The text would parse as AC power, but without the execute bit the tool counts as failed.
    const auto plain = writeTool ("pmset-plain", "echo \"Now drawing from 'AC Power'\"\n", false);
    expectInfo (queryPowerInfo (plain), "unknown", "unknown", "failed");
}

TEST (PowerStatusProbe, ReadsThePowerSourceAndLowPowerModeFromTheTool)
{
    // The script branches on its second argument, so "-g ps" gets the power source lines and "-g
    // custom" gets settings where the first lowpowermode line, under Battery Power, holds 1.
    const auto tool = writeTool ("pmset-ac",
                                 "if [ \"$2\" = ps ]; then\n"
                                 "  echo \"Now drawing from 'AC Power'\"\n"
                                 "  echo \" -InternalBattery-0 (id=1234)\t100%; charged; 0:00 remaining present: true\"\n"
                                 "else\n"
                                 "  printf 'System-wide power settings:\\nBattery Power:\\n lowpowermode         1\\nAC Power:\\n lowpowermode 0\\n'\n"
                                 "fi\n"
                                 "exit 3\n");
    // A non-zero exit still counts as a tool that ran.
    expectInfo (queryPowerInfo (tool), "ac", "1", "ok");
}

TEST (PowerStatusProbe, AToolThatHangsIsKilledAndWhatItWroteIsUsed)
{
    // exec makes sleep replace the shell, so the process still holding the output open is the one
    // that must be killed; the battery line written before it must still be parsed.
    const auto tool = writeTool ("pmset-hang",
                                 "echo \"Now drawing from 'Battery Power'\"\n"
                                 "exec sleep 30\n");
    const auto started = juce::Time::getMillisecondCounterHiRes();
    expectInfo (queryPowerInfo (tool), "battery", "unknown", "ok");
    // The bound only shows that the probe gives up well before the 30-second sleep would end.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 10000.0);
}

TEST (PowerStatusProbe, PowerModeFromPsOutput)
{
    struct Case { const char* output; const char* mode; };
    // "UPS Power" names neither known source, so the mode is empty; a line that names both sources
    // yields "ac".
    const Case cases[] = {
        { "Now drawing from 'AC Power'\n", "ac" },
        { "Now drawing from 'Battery Power'\n -InternalBattery-0\n", "battery" },
        { "AC Power and Battery Power\n", "ac" },
        { "Now drawing from 'UPS Power'\n", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ToviPatch::powerModeFromPs (c.output), c.mode) << c.output;
}

TEST (PowerStatusProbe, LowPowerModeFromCustomOutput)
{
    struct Case { const char* output; const char* value; };
    // Key matching ignores case and surrounding whitespace, and the value is the first token after
    // the key, so "lowpowermodex 2 3" gives "2".
    const Case cases[] = {
        { "Battery Power:\n lowpowermode         1\n", "1" },
        { "  LowPowerMode\t\t0  \n", "0" },
        { "AC Power:\n lowpowermode\nBattery Power:\n lowpowermode 1\n", "" }, // the first line decides
        { "lowpowermodex 2 3\n", "2" },
        { "Sleep On Power Button 1\n", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ToviPatch::lowPowerModeFromCustom (c.output), c.value) << c.output;
}

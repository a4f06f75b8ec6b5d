/*
 * Checks how four boolean switches are loaded and reconciled. A JSON file in the temporary HOME is
 * read first, then environment variables override it, and then any dependent switch set without
 * TCP control is forced off with a warning. load gathers every logged line in order, ending with
 * one "applied" line that reports all four values. SetUp and TearDown unset the variables and
 * delete the file's folder, so no case sees another's state.
 */
#include "server/RuntimeFlags.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

using tovi::RuntimeFlags;

// The four environment keys that clear() unsets.
constexpr const char* kKeys[] = { RuntimeFlags::kTcpControlKey, RuntimeFlags::kTcpReconnectKey,
                                  RuntimeFlags::kChainVersionKey, RuntimeFlags::kLocalFallbackKey };

// The warnings contain an em dash, so they are built with fromUTF8 to compare equal to the logged
// lines.
const juce::String kNotAnObject = juce::String::fromUTF8 ("[RuntimeFlags] WARN: flags file is not a JSON object — ignored");
const juce::String kReconnectForced = juce::String::fromUTF8 ("[RuntimeFlags] WARN: RECONNECT requires TCP_CONTROL — forced false");
const juce::String kFallbackForced = juce::String::fromUTF8 ("[RuntimeFlags] WARN: LOCAL_FALLBACK requires TCP_CONTROL — forced false");
const juce::String kChainForced = juce::String::fromUTF8 ("[RuntimeFlags] WARN: CHAIN_VERSION requires TCP_CONTROL (ack path needed) — forced false");

// Digits are taken in the order control, reconnect, chain, fallback. For example, "1010" gives
// control 1, reconnect 0, chain 1, fallback 0.
juce::String report (const char* digits)
{
    return juce::String ("[RuntimeFlags] applied: SAT_TCP_CONTROL=") + digits[0]
         + " SAT_TCP_RECONNECT=" + digits[1]
         + " SAT_CHAIN_VERSION=" + digits[2]
         + " SAT_LOCAL_FALLBACK=" + digits[3];
}

struct FlagsCase
{
    const char* name;
    const char* fileText;                     // nullptr: no file
    std::vector<std::pair<const char*, const char*>> environment;
    std::vector<juce::String> lines;          // everything logged, in order
};

class RuntimeFlagsTest : public testing::Test
{
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    static void clear()
    {
        for (const auto* key : kKeys)
            unsetenv (key);
        // Deleting the parent folder removes the file and also any folder put in its place.
        RuntimeFlags::flagsFile().getParentDirectory().deleteRecursively();
    }

    static juce::StringArray load()
    {
        juce::StringArray lines;
        // Lines are appended in the order they are logged, so comparisons check order as well as
        // content.
        RuntimeFlags::load ([&lines] (const juce::String& line) { lines.add (line); });
        return lines;
    }
};

} // namespace

TEST_F (RuntimeFlagsTest, TheFileLivesInTheApplicationDataFolderOfHome)
{
    EXPECT_EQ (RuntimeFlags::flagsFile(),
               tovi::test::tempHome().getChildFile (".config/Tovi/runtime_flags.json"));
}

// File values true, 1 and 2 count as on, and false, 0 and null as off. Keys must match case
// exactly, and unknown keys are ignored. A file that is not a JSON object warns and keeps
// defaults, but the environment still applies. Environment words are trimmed and read without
// regard to case. Forced-off warnings come in the order reconnect, fallback, chain.
TEST_F (RuntimeFlagsTest, FileThenEnvironmentThenReconciliation)
{
    const FlagsCase cases[] = {
        { "nothing", nullptr, {}, { report ("0000") } },
        { "object sets control and chain", R"({"TOVI_SAT_TCP_CONTROL": true, "TOVI_SAT_CHAIN_VERSION": 1})", {},
          { report ("1010") } },
        { "reconnect without control", R"({"TOVI_SAT_TCP_RECONNECT": true})", {},
          { kReconnectForced, report ("0000") } },
        { "all dependents without control", R"({"TOVI_SAT_TCP_RECONNECT": 1, "TOVI_SAT_CHAIN_VERSION": 2, "TOVI_SAT_LOCAL_FALLBACK": true})", {},
          { kReconnectForced, kFallbackForced, kChainForced, report ("0000") } },
        { "false zero and null are off", R"({"TOVI_SAT_TCP_CONTROL": true, "TOVI_SAT_TCP_RECONNECT": false, "TOVI_SAT_CHAIN_VERSION": 0, "TOVI_SAT_LOCAL_FALLBACK": null})", {},
          { report ("1000") } },
        { "keys match case exactly", R"({"tovi_sat_tcp_control": true, "Other": 1})", {}, { report ("0000") } },
        { "array", "[1, 2]", {}, { kNotAnObject, report ("0000") } },
        { "plain word", "enabled", {}, { kNotAnObject, report ("0000") } },
        { "broken object", R"({"TOVI_SAT_TCP_CONTROL": )", {}, { kNotAnObject, report ("0000") } },
        { "empty file", "", {}, { kNotAnObject, report ("0000") } },
        { "environment word with blanks", R"({"TOVI_SAT_TCP_CONTROL": false})", { { "TOVI_SAT_TCP_CONTROL", " Yes " } },
          { report ("1000") } },
        { "environment on and true", nullptr, { { "TOVI_SAT_TCP_CONTROL", "on" }, { "TOVI_SAT_LOCAL_FALLBACK", "TRUE" } },
          { report ("1001") } },
        { "environment 0 overrides the file", R"({"TOVI_SAT_TCP_CONTROL": true})", { { "TOVI_SAT_TCP_CONTROL", "0" } }, { report ("0000") } },
        { "environment no overrides the file", R"({"TOVI_SAT_TCP_CONTROL": true})", { { "TOVI_SAT_TCP_CONTROL", "no" } }, { report ("0000") } },
        { "environment off overrides the file", R"({"TOVI_SAT_TCP_CONTROL": true})", { { "TOVI_SAT_TCP_CONTROL", "off" } }, { report ("0000") } },
        { "empty environment text is off", R"({"TOVI_SAT_TCP_CONTROL": true})", { { "TOVI_SAT_TCP_CONTROL", "" } }, { report ("0000") } },
        { "environment still applies after a bad file", "[]", { { "TOVI_SAT_TCP_CONTROL", "1" }, { "TOVI_SAT_TCP_RECONNECT", "yes" } },
          { kNotAnObject, report ("1100") } },
        { "environment dependent without control", nullptr, { { "TOVI_SAT_CHAIN_VERSION", "1" } },
          { kChainForced, report ("0000") } },
    };

    for (const auto& entry : cases)
    {
        SCOPED_TRACE (entry.name);
        // All cases run inside one test, so each must clear what the previous one set.
        clear();

        if (entry.fileText != nullptr)
        {
            const auto file = RuntimeFlags::flagsFile();
            // The folder is made, then an empty file, then the text is appended. The "empty file"
            // case therefore leaves a file that exists but holds nothing.
            ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE (file.create().wasOk());
            ASSERT_TRUE (file.appendText (juce::String::fromUTF8 (entry.fileText)));
        }

        for (const auto& [key, value] : entry.environment)
            setenv (key, value, 1);

        // Comparing the whole array checks the number of lines, their order and their text.
        EXPECT_EQ (load(), juce::StringArray (entry.lines.data(), (int) entry.lines.size()));
    }
}

TEST_F (RuntimeFlagsTest, AFolderInPlaceOfTheFileIsIgnoredSilently)
{
    // A folder at the file's path gives no warning at all, only the default report.
    ASSERT_TRUE (RuntimeFlags::flagsFile().createDirectory().wasOk());
    EXPECT_EQ (load(), juce::StringArray (report ("0000")));
}

TEST_F (RuntimeFlagsTest, TheSwitchesHoldTheReconciledValues)
{
    setenv (RuntimeFlags::kTcpControlKey, "1", 1);
    setenv (RuntimeFlags::kChainVersionKey, "yes", 1);
    load();

    EXPECT_TRUE (RuntimeFlags::tcpControl());
    EXPECT_FALSE (RuntimeFlags::tcpReconnect());
    EXPECT_TRUE (RuntimeFlags::chainVersion());
    EXPECT_FALSE (RuntimeFlags::localFallback());

    unsetenv (RuntimeFlags::kTcpControlKey);
    load();
    // The switches are recomputed on each load: without control, chain is now off even though
    // "yes" is still set.
    EXPECT_FALSE (RuntimeFlags::chainVersion());
}

TEST_F (RuntimeFlagsTest, ParseBoolEnvLeavesTheValueAloneWhenUnset)
{
    bool value = true;
    // parseBoolEnv returns whether the variable is set; when it is unset, the value passed in is
    // left as it was.
    EXPECT_FALSE (RuntimeFlags::parseBoolEnv ("TOVI_SAT_TCP_CONTROL", value));
    EXPECT_TRUE (value);

    setenv ("TOVI_SAT_TCP_CONTROL", "\t1\n", 1);
    value = false;
    EXPECT_TRUE (RuntimeFlags::parseBoolEnv ("TOVI_SAT_TCP_CONTROL", value));
    EXPECT_TRUE (value);

    setenv ("TOVI_SAT_TCP_CONTROL", "2", 1);
    // "2" is set but reads as off, unlike a 2 in the JSON file, which counts as on.
    EXPECT_TRUE (RuntimeFlags::parseBoolEnv ("TOVI_SAT_TCP_CONTROL", value));
    EXPECT_FALSE (value);
}

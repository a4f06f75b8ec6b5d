/*
 * Checks the self-check driver. runAllTests runs every registered JUCE UnitTest, prints one
 * summary line and returns the number of failures; exitStatusFor turns that number into a process
 * exit status. The CountedCheck objects live on each test's stack, so they are registered only
 * while that test runs.
 */
#include "app/TestRunner.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

// Registered with JUCE's test registry for as long as it exists.
class CountedCheck final : public juce::UnitTest
{
public:
    CountedCheck (const juce::String& nameToUse, int passesToUse, int failuresToUse, bool throwsToUse)
        : juce::UnitTest (nameToUse), passes (passesToUse), failures (failuresToUse), throws (throwsToUse)
    {
    }

    void runTest() override
    {
        beginTest ("only");
        for (int i = 0; i < passes; ++i)
            expect (true);
        for (int i = 0; i < failures; ++i)
            expect (false, "deliberate");
        if (throws)
            throw std::runtime_error ("deliberate");
        // Reached only when nothing threw; the test checks it on the last class to show that the
        // runner kept going after an exception.
        ran = true;
    }

    const int passes;
    const int failures;
    const bool throws;
    bool ran = false;
};

} // namespace

TEST (TestRunner, EmptyRegistryPassesWithAZeroSummary)
{
    // No CountedCheck exists in this test, so the registry holds nothing to run.
    testing::internal::CaptureStdout();
    const int failures = ToviTests::runAllTests();
    const auto output = testing::internal::GetCapturedStdout();

    EXPECT_EQ (failures, 0);
    EXPECT_EQ (output, "=== ToviTests summary: 0 test class(es), 0 pass, 0 fail ===\n");
}

TEST (TestRunner, CountsFailuresAndExceptionsAndRunsEveryClass)
{
    CountedCheck first ("first", 2, 1, false);
    CountedCheck thrower ("thrower", 1, 0, true);
    CountedCheck last ("last", 3, 1, false);

    testing::internal::CaptureStdout();
    const int failures = ToviTests::runAllTests();
    const auto output = testing::internal::GetCapturedStdout();

    // Three failures: one each from first and last, plus one for the exception thrown by thrower.
    // The passes add up to 2 + 1 + 3 = 6.
    EXPECT_EQ (failures, 3);
    EXPECT_TRUE (last.ran);
    EXPECT_EQ (output, "=== ToviTests summary: 3 test class(es), 6 pass, 3 fail ===\n");
}

TEST (TestRunner, ExitStatusNeverReadsAsSuccessAfterAFailure)
{
    // Counts up to 255 pass through, and anything above is clamped to 255. Without the clamp an
    // exit status keeps only the low 8 bits, so 256 would read as 0, which means success.
    const std::pair<int, int> cases[] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 255, 255 }, { 256, 255 }, { 100000, 255 } };

    for (const auto& [failures, status] : cases)
        EXPECT_EQ (ToviTests::exitStatusFor (failures), status) << failures;
}

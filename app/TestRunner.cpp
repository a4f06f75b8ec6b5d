/*
 * Runs the registered self-checks without stopping at a failure, totals passes and failures over
 * every test class into one summary line, and turns the failure count into an exit status.
 */
#include "app/TestRunner.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>

namespace ToviTests
{

int runAllTests()
{
    juce::UnitTestRunner runner;
    // Without this, a failed check would assert in a debug build instead of being counted.
    runner.setAssertOnFailure (false);
    runner.runAllTests();

    int passes = 0;
    int failures = 0;

    for (int i = 0; i < runner.getNumResults(); ++i)
    {
        if (const auto* result = runner.getResult (i))
        {
            passes += result->passes;
            failures += result->failures;
        }
    }

    std::printf ("=== ToviTests summary: %d test class(es), %d pass, %d fail ===\n",
                 runner.getNumResults(), passes, failures);
    std::fflush (stdout);

    return failures;
}

int exitStatusFor (int failedChecks) noexcept
{
    // For example, 300 failures give 255.
    return std::clamp (failedChecks, 0, 255);
}

} // namespace ToviTests

// A self-check run whose suite fails: one registered check class that fails
// as many checks as the first argument says (1 without one), run by the same
// driver and ended with the same exit status as "--run-tests". It shows that
// failed checks never end the process as a success.

#include "app/TestRunner.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace
{

int failuresToRecord = 1;

class FailingCheck final : public juce::UnitTest
{
public:
    FailingCheck() : juce::UnitTest ("FailingCheck", "Tovi") {}

    void runTest() override
    {
        beginTest ("fails on purpose");
        expect (true);
        for (int i = 0; i < failuresToRecord; ++i)
            expect (false, "deliberate failure " + juce::String (i + 1));
    }
};

FailingCheck failingCheckInstance;

} // namespace

int main (int argc, char* argv[])
{
    if (argc > 1)
        failuresToRecord = std::atoi (argv[1]);

    return ToviTests::exitStatusFor (ToviTests::runAllTests());
}

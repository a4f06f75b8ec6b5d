#include <juce_gui_basics/juce_gui_basics.h>

// The application object. It grows into the three command-line modes and the
// server window; for now it only answers "--run-tests" with an empty suite.
class ToviServerApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "ToviServer"; }
    const juce::String getApplicationVersion() override { return "1.2.3.2"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        if (getCommandLineParameterArray().contains ("--run-tests"))
        {
            setApplicationReturnValue (0);
            quit();
        }
    }

    void shutdown() override {}
};

START_JUCE_APPLICATION (ToviServerApplication)

#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace ToviTests
{

// What the self-checks of the logger's lines expect of the single line that
// one emitter call hands to the sink: its tag, the texts it must contain, and
// the failure message of each check.
struct ExpectedLine
{
    struct Fragment
    {
        juce::String text;
        juce::String failureMessage;
    };

    juce::String tag;
    // Followed by the number of captured lines when countMessageTakesCount.
    juce::String countMessage;
    bool countMessageTakesCount = true;
    // Followed by the line and "'".
    juce::String tagMessage;
    // Checked in order, after the tag.
    std::vector<Fragment> fragments;

    // A fragment whose failure message is the text and " 포함돼야 함".
    static Fragment mustContain (const juce::String& text);

    // The fragments of the keys that end every event line:
    // "schemaVersion=1", "sessionId=", "eventId=".
    void addCommonKeys();

    // Checks that exactly one line was captured; when there is a line at
    // all, checks the first one for the tag and then every fragment. Each
    // check is one expectation of the test.
    void check (juce::UnitTest& test, const juce::StringArray& captured) const;
};

} // namespace ToviTests

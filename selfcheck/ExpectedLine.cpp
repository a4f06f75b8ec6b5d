/*
 * Builds fragment failure messages and runs one expected line's checks against the captured lines.
 * The count is checked first. The tag and fragment checks look only at the first line, so a second
 * captured line shows up only in the count failure.
 */
#include "selfcheck/ExpectedLine.h"

namespace ToviTests
{

ExpectedLine::Fragment ExpectedLine::mustContain (const juce::String& text)
{
    return { text, text + juce::String::fromUTF8 (" 포함돼야 함") };
}

void ExpectedLine::addCommonKeys()
{
    for (const char* key : { "schemaVersion=1", "sessionId=", "eventId=" })
        fragments.push_back (mustContain (key));
}

void ExpectedLine::check (juce::UnitTest& test, const juce::StringArray& captured) const
{
    const int count = captured.size();
    // When countMessageTakesCount is set, the actual count is appended; for example, two captured
    // lines give countMessage followed by "2".
    test.expect (count == 1, countMessageTakesCount ? countMessage + juce::String (count) : countMessage);

    // With nothing captured there is no line to look at, so only the count failure is reported.
    if (count == 0)
        return;

    const auto& line = captured[0];
    test.expect (line.startsWith (tag), tagMessage + line + "'");

    for (const auto& fragment : fragments)
        test.expect (line.contains (fragment.text), fragment.failureMessage);
}

} // namespace ToviTests

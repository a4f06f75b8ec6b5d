/*
 * Builds the session header's build tag from the compiler's date and time texts.
 */
#include "diagnostics/BuildIdentity.h"

namespace ToviPatch
{

juce::String buildTagFrom (const char* buildDate, const char* buildTime)
{
    static const juce::StringArray months { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

    const juce::String date (juce::CharPointer_UTF8 (buildDate != nullptr ? buildDate : ""));
    const juce::String time (juce::CharPointer_UTF8 (buildTime != nullptr ? buildTime : ""));

    // substring clamps to the text, so a short date gives empty pieces.
    const int month = months.indexOf (date.substring (0, 3)) + 1;
    // trim handles the space-padded single-digit day, so "Jun  8 2026" gives 8.
    const int day = date.substring (4, 6).trim().getIntValue();
    const auto year = date.substring (7, 11);

    // Example: "Jun 18 2026" and "12:19:02" give 2026, 06, 18, "-" and 121902.
    return year
         + juce::String (month).paddedLeft ('0', 2)
         + juce::String (day).paddedLeft ('0', 2)
         + "-"
         + time.removeCharacters (":");
}

} // namespace ToviPatch

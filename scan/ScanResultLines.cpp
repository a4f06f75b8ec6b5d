#include "scan/ScanResultLines.h"

namespace ToviCommon
{

namespace
{

const juce::String descTag ("DESC:");
const juce::String subTag ("SUB:");
const juce::String doneTag ("DONE:");
const juce::String warnTag ("WARN:");

juce::String emDashBetweenBlanks()
{
    return juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 "));
}

std::unique_ptr<juce::PluginDescription> descriptionFrom (const juce::String& xmlText)
{
    // JUCE's parser hands back an element even for a document cut short
    // inside its tag, and such a line must not become a description with
    // missing fields. Attribute values never hold a raw '>', so a complete
    // document is one that ends with the close of its element.
    if (! xmlText.trimEnd().endsWithChar ('>'))
        return {};

    juce::XmlDocument document (xmlText);
    const auto element = document.getDocumentElement();

    if (element == nullptr || document.getLastParseError().isNotEmpty())
        return {};

    auto description = std::make_unique<juce::PluginDescription>();

    if (! description->loadFromXml (*element))
        return {};

    return description;
}

} // namespace

juce::String ScanResultLines::descLine (const juce::PluginDescription& description)
{
    const auto xml = description.createXml();

    if (xml == nullptr)
        return {};

    return descTag + xml->toString().replaceCharacters ("\r\n", "  ");
}

juce::String ScanResultLines::subLine (int count) { return subTag + juce::String (count); }

juce::String ScanResultLines::doneLine (int count) { return doneTag + juce::String (count); }

juce::String ScanResultLines::warnLine (const juce::String& reason) { return warnTag + reason; }

juce::String ScanResultLines::absoluteTimeoutReason (int limitSeconds, const juce::String& pluginPath)
{
    return "absolute timeout (" + juce::String (limitSeconds) + "s)" + emDashBetweenBlanks() + pluginPath;
}

juce::String ScanResultLines::stallTimeoutReason (int limitSeconds, const juce::String& pluginPath)
{
    return "stall timeout (" + juce::String (limitSeconds) + "s no progress)" + emDashBetweenBlanks() + pluginPath;
}

ScanResultLines::Parsed ScanResultLines::parse (const juce::String& text, Reading reading)
{
    Parsed parsed;

    for (const auto& rawLine : juce::StringArray::fromLines (text))
    {
        const auto line = rawLine.trim();

        if (line.startsWith (descTag))
        {
            if (auto description = descriptionFrom (line.substring (descTag.length())))
                parsed.types.add (description.release());
        }
        else if (reading == Reading::everyLine && line.startsWith (doneTag))
        {
            parsed.complete = true;
        }
    }

    return parsed;
}

} // namespace ToviCommon

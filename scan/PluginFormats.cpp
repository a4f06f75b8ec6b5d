#include "scan/PluginFormats.h"

#include "platform/AudioUnitStandInFormat.h"

namespace ToviCommon
{

void addPluginFormats (juce::AudioPluginFormatManager& manager)
{
    manager.addFormat (new juce::VST3PluginFormat());
    manager.addFormat (new tovi::platform::AudioUnitStandInFormat());
}

} // namespace ToviCommon

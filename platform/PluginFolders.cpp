#include "platform/PluginFolders.h"

namespace tovi::platform
{

juce::Array<juce::File> nativeVst3Folders()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return { home.getChildFile (".vst3"),
             juce::File ("/usr/local/lib/vst3"),
             juce::File ("/usr/lib/vst3") };
}

juce::String bundleBinaryFolderName()
{
#if defined(__aarch64__)
    return "aarch64-linux";
#elif defined(__i386__)
    return "i386-linux";
#else
    return "x86_64-linux";
#endif
}

} // namespace tovi::platform

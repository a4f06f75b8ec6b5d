/*
 * Names the Linux VST3 search folders and the paths where a bundle may keep its binary.
 */
#include "platform/PluginFolders.h"

namespace tovi::platform
{

juce::File userVst3Folder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
}

juce::Array<juce::File> nativeVst3Folders()
{
    return { userVst3Folder(),
             juce::File ("/usr/local/lib/vst3"),
             juce::File ("/usr/lib/vst3") };
}

// The architecture is fixed at compile time; any machine other than aarch64 or i386 gets
// x86_64-linux.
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

juce::Array<juce::File> bundleBinaryCandidates (const juce::File& bundle)
{
    // For "/x/Foo.vst3": Contents/x86_64-linux/Foo.so first, then Contents/MacOS/Foo.
    const auto stem = bundle.getFileNameWithoutExtension();
    const auto contents = bundle.getChildFile ("Contents");
    return { contents.getChildFile (bundleBinaryFolderName()).getChildFile (stem + ".so"),
             contents.getChildFile ("MacOS").getChildFile (stem) };
}

} // namespace tovi::platform

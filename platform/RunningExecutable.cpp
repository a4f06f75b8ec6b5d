/*
 * Resolves /proc/self/exe to a path, keeping the link itself when it cannot be read or names no
 * file.
 */
#include "platform/RunningExecutable.h"

#include <filesystem>

namespace tovi::platform
{

juce::File runningExecutable()
{
    constexpr const char* kernelLink = "/proc/self/exe";

    std::error_code error;
    const auto target = std::filesystem::read_symlink (kernelLink, error);
    const juce::File file (juce::String::fromUTF8 (target.c_str()));

    if (error || ! file.existsAsFile())
        return juce::File (kernelLink);

    return file;
}

} // namespace tovi::platform

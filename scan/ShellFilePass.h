#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

namespace ToviCommon
{

// The shell-file pass of a full scan: each shell file (one bundle standing
// for many plug-ins) is scanned inside the server, on the message thread,
// one at a time, behind a small window that asks the user to wait. The
// message thread is blocked while a file is examined; that is the price of a
// shell file, and why the user or client is asked first.
//
// Threads: run blocks its calling thread (the pass thread) and hands each
// file to the message thread through post; the file's window lives and dies
// on the message thread, and the pass thread reads a file's descriptions
// only after the message thread has said that the file is done.
class ShellFilePass
{
public:
    static constexpr int kWaitPollMs = 300;
    static constexpr int kWindowWidth = 400;
    static constexpr int kWindowHeight = 80;

    // Runs work on the message thread while the pass's owner exists, and
    // drops it otherwise. Any thread.
    using Post = std::function<void (std::function<void()> work)>;

    // Both called on the pass thread; empty ones are skipped. current is
    // 1-based.
    struct Listener
    {
        std::function<void (int current, int total, const juce::String& stem)> fileStarted;
        std::function<void (int current, int total, const juce::String& path,
                            const juce::Array<juce::PluginDescription>& found)> fileScanned;
    };

    // Pass thread. Every description of every file, in order; nothing when
    // the owner went away meanwhile (ownerGone, asked from any thread), in
    // which case nothing more is posted.
    static std::optional<juce::Array<juce::PluginDescription>> run (const juce::StringArray& files,
                                                                    const std::function<bool()>& ownerGone,
                                                                    const Post& post,
                                                                    const Listener& listener);

    // Message thread: the descriptions in one shell file, found by the first
    // format that claims it (VST3 when none does). A plug-in that throws
    // yields nothing.
    static juce::Array<juce::PluginDescription> scanFile (const juce::String& path);

    // The window's texts for file current of total.
    static juce::String windowTitle (int current, int total);
    static juce::String windowText (int current, int total, const juce::String& stem);
};

} // namespace ToviCommon

#include "scan/ShellFilePass.h"

#include "platform/PluginModuleLock.h"
#include "scan/PluginFormats.h"
#include "scan/ScanProgressWindow.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace ToviCommon
{

namespace
{

const juce::Colour kWindowBackground { 0xff1a1a2e };
const juce::Colour kWindowText { 0xffccddee };
constexpr float kWindowFontHeight = 13.0f;

// What the pass thread shares with the message-thread work of one file. The
// message thread fills found and then sets done (release); the pass thread
// reads found only after it has seen done (acquire).
struct ShellFileScanJob
{
    juce::Array<juce::PluginDescription> found;
    std::atomic<bool> done { false };
};

// The wait window's content: one label over the whole area.
class WaitContent final : public juce::Component
{
public:
    explicit WaitContent (const juce::String& text)
    {
        label_.setText (text, juce::dontSendNotification);
        label_.setFont (juce::Font (kWindowFontHeight));
        label_.setColour (juce::Label::textColourId, kWindowText);
        label_.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (label_);
        setSize (ShellFilePass::kWindowWidth, ShellFilePass::kWindowHeight);
    }

    void resized() override { label_.setBounds (getLocalBounds()); }

private:
    juce::Label label_;
};

// Message thread. Shown before the file's scan blocks the message thread,
// and painted at once, since nothing will paint it during the block.
std::shared_ptr<juce::DocumentWindow> showWaitWindow (int current, int total, const juce::String& stem)
{
    auto window = std::make_shared<juce::DocumentWindow> (ShellFilePass::windowTitle (current, total),
                                                          kWindowBackground, 0, false);
    window->setUsingNativeTitleBar (false);
    window->setContentOwned (new WaitContent (ShellFilePass::windowText (current, total, stem)), true);
    window->setResizable (false, false);
    window->setAlwaysOnTop (true);

    if (ScanProgressWindow::putOnScreen (*window, ShellFilePass::kWindowWidth, ShellFilePass::kWindowHeight))
        if (auto* peer = window->getPeer())
            peer->performAnyPendingRepaintsNow();

    return window;
}

} // namespace

juce::String ShellFilePass::windowTitle (int current, int total)
{
    return "WaveShell Scan (" + juce::String (current) + "/" + juce::String (total) + ")";
}

juce::String ShellFilePass::windowText (int current, int total, const juce::String& stem)
{
    return "Scanning WaveShell (" + juce::String (current) + "/" + juce::String (total) + ")\n" + stem
         + juce::String::fromUTF8 (" \xe2\x80\x94 Please wait...");
}

juce::Array<juce::PluginDescription> ShellFilePass::scanFile (const juce::String& path)
{
    juce::AudioPluginFormatManager formats;
    addPluginFormats (formats);

    auto* format = formats.getFormat (0);

    for (auto* candidate : formats.getFormats())
    {
        if (candidate->fileMightContainThisPluginType (path))
        {
            format = candidate;
            break;
        }
    }

    juce::OwnedArray<juce::PluginDescription> results;

    try
    {
        const std::lock_guard moduleLock (tovi::platform::pluginModuleLock());
        format->findAllTypesForFile (results, path);
    }
    catch (...)
    {
        results.clear();
    }

    juce::Array<juce::PluginDescription> found;
    for (const auto* description : results)
        found.add (*description);

    return found;
}

std::optional<juce::Array<juce::PluginDescription>> ShellFilePass::run (const juce::StringArray& files,
                                                                        const std::function<bool()>& ownerGone,
                                                                        const Post& post,
                                                                        const Listener& listener)
{
    juce::Array<juce::PluginDescription> all;
    const int total = files.size();

    for (int index = 0; index < total; ++index)
    {
        const auto path = files[index];
        const auto stem = juce::File (path).getFileNameWithoutExtension();
        const int current = index + 1;

        if (listener.fileStarted != nullptr)
            listener.fileStarted (current, total, stem);

        auto job = std::make_shared<ShellFileScanJob>();

        // The window first, in a task of its own, so that the window manager
        // can show it before the scan task blocks the message thread. The
        // scan task always runs once posted: only it closes the window.
        post ([job, path, stem, current, total, ownerGone]
        {
            auto window = showWaitWindow (current, total, stem);

            juce::MessageManager::callAsync ([job, path, window = std::move (window), ownerGone]() mutable
            {
                if (! ownerGone())
                    job->found = scanFile (path);

                window.reset();
                job->done.store (true, std::memory_order_release);
            });
        });

        while (! job->done.load (std::memory_order_acquire))
        {
            // Without its owner the window task may never run, and the file
            // never be done.
            if (ownerGone())
                return std::nullopt;

            juce::Thread::sleep (kWaitPollMs);
        }

        if (listener.fileScanned != nullptr)
            listener.fileScanned (current, total, path, job->found);

        all.addArray (job->found);
    }

    return all;
}

} // namespace ToviCommon

/*
 * Runs plug-in scans for the server window's scan button and for clients that ask for one. A
 * single-file scan runs the out-of-process scanner for one file. A full scan runs a first pass on
 * a launched thread, then, if shell files turned up and the scan was not cancelled, asks the user
 * or client whether to scan them and runs a shell-file pass. Worker threads report back only
 * through postTo, whose weak reference drops tasks once the coordinator is gone. On the message
 * thread the results go into the catalogue, the cache and the count label. For remote scans,
 * progress, failures, the final result and the plug-in list are also sent to the requesting
 * client.
 */
#include "server/ScanCoordinator.h"

#include "diagnostics/PatchLogger.h"
#include "diagnostics/ServerLog.h"
#include "net/ToviCommandServer.h"
#include "scan/OutOfProcessScanner.h"
#include "scan/PluginListCache.h"
#include "scan/PluginScanner.h"
#include "scan/ShellFilePass.h"
#include "server/ClientDialogs.h"
#include "server/PluginListRecord.h"
#include "server/ScanClientMessages.h"

namespace
{

using ToviCommon::PluginListCache;
using Weak = juce::WeakReference<ScanCoordinator>;

const juce::Colour kProgressBackground { 0xff1a1a2e };
const juce::Colour kProgressBarBackground { 0xff2a2a3a };

// Menu item ids must be non-zero, because JUCE reports 0 when the menu is dismissed without a
// choice.
constexpr int kMenuFullScan = 1;
constexpr int kMenuSingleFile = 2;

const char* const kIdleButtonText = "Scan Plugins";
const char* const kShellTitle = "WaveShell Scan";
const char* const kShellQuestion = "Do you want to continue scanning?";

// Work for the message thread that runs only while the coordinator exists.
// Any thread (copying a weak reference is safe anywhere; it is only
// dereferenced on the message thread).
void postTo (const Weak& weak, std::function<void (ScanCoordinator&)> work)
{
    // The weak reference is checked on the message thread, so a task posted just before
    // destruction is dropped instead of running on a dead object.
    juce::MessageManager::callAsync ([weak, work = std::move (work)]
    {
        if (auto* self = weak.get())
            work (*self);
    });
}

std::function<bool()> stopTest (std::shared_ptr<ScanCoordinator::StopToken> token)
{
    // The lambda shares ownership of the token, so a worker thread can keep testing it after the
    // coordinator and its own reference are gone.
    return [token = std::move (token)] { return token->stopped.load(); };
}

juce::String shellQuestionStart (int fileCount)
{
    return "WaveShell plugin(s) found: " + juce::String (fileCount);
}

} // namespace

ScanCoordinator::ScanCoordinator (Services services, ToviCommon::OutOfProcessScanner scanner,
                                  ToviCommon::ThreadLaunch launch)
    : services_ (services),
      scanner_ (scanner),
      launch_ (launch),
      firstPass_ (std::move (scanner), ToviCommon::InProcessScanFallback(), ToviCommon::FirstPass::Limits {},
                  std::move (launch))
{
    // Cleared in the destructor, so the button cannot call into a destroyed coordinator.
    services_.scanButton.onClick = [this] { showScanMenu(); };
}

ScanCoordinator::~ScanCoordinator()
{
    services_.scanButton.onClick = nullptr;
    // Tells the single-file and shell-pass threads, which test the lifetime token, to stop.
    lifetimeToken_->stopped.store (true);

    // A first pass is stopped through its own token, which exists only while it runs.
    if (firstPassToken_ != nullptr)
        firstPassToken_->stopped.store (true);
}

bool ScanCoordinator::isFullScanUnfinished() const noexcept
{
    // True from startFirstPass until endFirstPass, and from startShellPass until endShellPass. The
    // stretch while the shell-file question is open counts as finished, so answers to that
    // question check again.
    return progressWindow_ != nullptr || shellPassRunning_;
}

//==============================================================================
// The menu and the single-file scan.

void ScanCoordinator::showScanMenu()
{
    juce::PopupMenu menu;
    menu.addItem (kMenuFullScan, "Clear Cache & Re-Scan All");
    menu.addItem (kMenuSingleFile, "Scan Single Plugin...");

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&services_.scanButton),
                        [weak = Weak (this)] (int item)
                        {
                            if (auto* self = weak.get())
                            {
                                if (item == kMenuFullScan)
                                    self->scanForPlugins();
                                else if (item == kMenuSingleFile)
                                    self->scanSinglePlugin();
                            }
                        });
}

void ScanCoordinator::scanSinglePlugin()
{
    const juce::File systemFolder ("/Library/Audio/Plug-Ins/VST3");
    // Starts in the system plug-in folder when it exists, otherwise in the user's home folder.
    const auto start = systemFolder.isDirectory() ? systemFolder
                                                  : juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    // JUCE's own chooser: on Linux a VST3 bundle is a folder, which the
    // desktop's native choosers will not return from a file dialog.
    singleScanChooser_ = std::make_unique<juce::FileChooser> ("Select a VST3 plugin to scan", start, "*.vst3", false);

    // Directories can be chosen as well as files, so a bundle can be picked as the plug-in.
    constexpr auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                         | juce::FileBrowserComponent::canSelectDirectories;

    singleScanChooser_->launchAsync (flags, [weak = Weak (this)] (const juce::FileChooser& chooser)
    {
        if (auto* self = weak.get())
            self->scanSingleFile (chooser.getResult());
    });
}

void ScanCoordinator::scanSingleFile (const juce::File& file)
{
    // JUCE's chooser returns an empty File when the user cancels, which ends here without touching
    // the button.
    if (file == juce::File() || ! file.exists())
        return;

    // A full scan owns the button and the catalogue, which it has emptied,
    // until it ends: the end of this scan would give the button back in the
    // middle of it and save the half-built catalogue over the cache.
    if (isFullScanUnfinished())
    {
        toviServerLog (juce::String::fromUTF8 ("[SINGLE SCAN] refused while a full scan runs — ")
                       + file.getFullPathName());
        return;
    }

    services_.scanButton.setEnabled (false);
    services_.scanButton.setButtonText ("Scanning...");

    // In a child process, like the full scans: a plug-in that crashes or
    // hangs then costs the scan, not the server, and the child's time limit
    // gives the button back.
    const bool launched = launch_ ([weak = Weak (this), scanner = scanner_, path = file.getFullPathName(),
                                    shouldStop = stopTest (lifetimeToken_)]
    {
        std::atomic<int> found { 0 };
        const auto result = scanner.scan (path, found, shouldStop);

        juce::Array<juce::PluginDescription> types;
        // A failed scan still posts the end task, with no types, so the button is always given
        // back.
        if (! result.failed)
            for (const auto* description : result.types)
                types.add (*description);

        // The descriptions are copied into the task, which outlives the scanner's result.
        postTo (weak, [types] (ScanCoordinator& self) { self.endSingleFileScan (types); });
    });

    if (! launched)
    {
        // Nothing will call endSingleFileScan, so the button is restored here.
        toviServerLog ("[SINGLE SCAN] could not start the scan thread for " + file.getFullPathName());
        services_.scanButton.setButtonText (kIdleButtonText);
        services_.scanButton.setEnabled (true);
    }
}

void ScanCoordinator::endSingleFileScan (const juce::Array<juce::PluginDescription>& found)
{
    // Adds to the existing catalogue without clearing it, then saves the whole catalogue to the
    // cache, even when nothing was found.
    addToCatalogue (found);
    PluginListCache::save (services_.catalogue, PluginListCache::Writer::singleFileScan);
    showPluginCount();
    services_.scanButton.setButtonText (kIdleButtonText);
    services_.scanButton.setEnabled (true);
}

//==============================================================================
// The full scans and their first pass.

void ScanCoordinator::postFirstRunScan()
{
    // Posted, so the scan starts only after the current message has been handled, and only if the
    // coordinator still exists then.
    postTo (Weak (this), [] (ScanCoordinator& self) { self.scanForPlugins(); });
}

void ScanCoordinator::scanForPlugins()
{
    // A second request while a full scan is unfinished is ignored.
    if (isFullScanUnfinished())
        return;

    services_.scanButton.setEnabled (false);
    ToviPatch::PatchLogger::emitPluginScanActivity ("start", "server");
    startFirstPass (Twin::local, {});
}

void ScanCoordinator::scanForPluginsRemote (Client client)
{
    // isEnabled is also false when a component that holds the button is disabled.
    if (isFullScanUnfinished() || ! services_.scanButton.isEnabled())
        return;

    services_.scanButton.setEnabled (false);
    services_.scanButton.setButtonText ("Scanning (Remote)...");
    startFirstPass (Twin::remote, client);
}

void ScanCoordinator::startFirstPass (Twin twin, Client client)
{
    // Creating the window is what marks the full scan as unfinished from here on.
    progressWindow_ = std::make_unique<ToviCommon::ScanProgressWindow> (kProgressBackground, kProgressBarBackground);

    // A fresh token for each pass; the window's cancel button and the destructor both set it.
    const auto token = std::make_shared<StopToken>();
    firstPassToken_ = token;
    progressWindow_->onCancel = [token] { token->stopped.store (true); };

    // The client's scan lists the files at once; the user's after it has
    // deleted the cache file, on its own thread.
    juce::StringArray files, shellFiles;
    if (twin == Twin::remote)
        ToviCommon::FirstPass::split (ToviCommon::PluginScanner::enumerateAllVST3Paths(), files, shellFiles);

    // The lambda is mutable so the local branch can fill its own copies of files and shellFiles.
    const bool launched = launch_ ([weak = Weak (this), twin, client, files, shellFiles, pass = firstPass_,
                                    listener = firstPassListener (twin, client),
                                    shouldStop = stopTest (token)]() mutable
    {
        if (twin == Twin::local)
        {
            PluginListCache::deleteCacheFile();
            ToviCommon::FirstPass::split (ToviCommon::PluginScanner::enumerateAllVST3Paths(), files, shellFiles);
        }

        auto outcome = pass.run (files, shellFiles, shouldStop, listener);

        postTo (weak, [twin, client, outcome = std::move (outcome)] (ScanCoordinator& self)
        {
            self.endFirstPass (twin, client, outcome);
        });
    });

    // Nothing was scanned: the scan ends at once like a cancelled one, with
    // the catalogue and the cache as they were and every file it knows of
    // counted as failed.
    if (! launched)
    {
        toviServerLog ("[SCAN] could not start the first pass thread");
        ToviCommon::FirstPass::Outcome outcome;
        // For a local scan files is still empty here, so it reports 0 failed; for a remote scan
        // with 40 listed files it reports 40.
        outcome.failedCount = files.size();
        outcome.cancelled = true;
        endFirstPass (twin, client, outcome);
        return;
    }

    // Emptied only now, so that a scan that cannot start keeps it; the
    // pass's results reach it through tasks that run after this one.
    services_.catalogue.clear();
}

ToviCommon::FirstPass::Listener ScanCoordinator::firstPassListener (Twin twin, Client client)
{
    const Weak weak (this);
    // Both kinds of scan report fileStarted and fileProgress. Only a local scan shows typeFound in
    // the window, and only a remote scan sends fileFailed to the client.
    ToviCommon::FirstPass::Listener listener;

    listener.fileStarted = [weak, twin, client] (int current, int total, const juce::String& stem)
    {
        postTo (weak, [=] (ScanCoordinator& self)
        {
            // The client gets the bare file stem, while the window shows it with a "Scanning:"
            // prefix.
            self.showFirstPassProgress (twin, client, current, total, stem, "Scanning: " + stem);
        });
    };

    listener.fileProgress = [weak, twin, client] (int current, int total, const juce::String& status)
    {
        postTo (weak, [=] (ScanCoordinator& self)
        {
            self.showFirstPassProgress (twin, client, current, total, status, status);
        });
    };

    if (twin == Twin::local)
    {
        listener.typeFound = [weak] (int current, int total, const juce::String& text)
        {
            postTo (weak, [=] (ScanCoordinator& self)
            {
                // The window may already be gone if the pass ended before this task ran.
                if (self.progressWindow_ != nullptr)
                    self.progressWindow_->setProgress (text, current, total);
            });
        };
    }
    else
    {
        listener.fileFailed = [weak, client] (const juce::String& stem, const juce::String& path)
        {
            postTo (weak, [=] (ScanCoordinator& self)
            {
                ScanClientMessages::sendFailure (self.services_.commandServer, client, stem, path);
            });
        };
    }

    return listener;
}

void ScanCoordinator::showFirstPassProgress (Twin twin, Client client, int current, int total,
                                             const juce::String& clientName, const juce::String& windowText)
{
    if (twin == Twin::remote)
        ScanClientMessages::sendProgress (services_.commandServer, client, current, total, clientName,
                                          ToviNet::RemoteScanPhase::FirstPass);

    if (progressWindow_ != nullptr)
        progressWindow_->setProgress (windowText, current, total);
}

void ScanCoordinator::endFirstPass (Twin twin, Client client, const ToviCommon::FirstPass::Outcome& outcome)
{
    const bool remote = twin == Twin::remote;
    auto& catalogue = services_.catalogue;

    if (remote)
        toviServerLog ("[REMOTE PHASE1] phase1Results=" + juce::String (outcome.results.size())
                       + "  knownPluginList.before=" + juce::String (catalogue.getNumTypes())
                       + "  waveShellFiles=" + juce::String (outcome.shellFiles.size())
                       + "  cancelled=" + juce::String (outcome.cancelled ? 1 : 0));

    // A cancelled pass still keeps what it found, but is not saved over the cache.
    addToCatalogue (outcome.results);

    if (remote)
        toviServerLog ("[REMOTE PHASE1] knownPluginList.after=" + juce::String (catalogue.getNumTypes()));

    // A cancelled pass keeps its results in the catalogue but leaves the cache file as the scan
    // found it.
    if (! outcome.cancelled)
        PluginListCache::save (catalogue, remote ? PluginListCache::Writer::firstPassRemote
                                                 : PluginListCache::Writer::firstPassLocal);

    showPluginCount();

    // Only a remote scan changes the text, to "Scanning (Remote)...", so only then is it set back.
    if (services_.scanButton.getButtonText() != kIdleButtonText)
        services_.scanButton.setButtonText (kIdleButtonText);
    services_.scanButton.setEnabled (true);

    // Clearing the window, with the shell pass not yet running, ends the full scan for
    // isFullScanUnfinished.
    progressWindow_.reset();
    firstPassToken_.reset();

    if (! remote)
        ToviPatch::PatchLogger::emitPluginScanActivity ("end", "server");

    // For a remote scan, the result and list are then sent only after the question is answered.
    if (! outcome.shellFiles.isEmpty() && ! outcome.cancelled)
    {
        askAboutShellFiles (twin, client, outcome.shellFiles, outcome.failedCount);
        return;
    }

    // A local scan has no client to tell.
    if (! remote)
        return;

    toviServerLog ("[NO WAVESHELL] sending complete + plugin list, total=" + juce::String (catalogue.getNumTypes()));

    if (services_.commandServer.isRunning())
    {
        ScanClientMessages::sendResult (services_.commandServer, client, catalogue.getNumTypes(),
                                        outcome.failedCount, outcome.cancelled);
        sendPluginListToClient (client);
    }
}

//==============================================================================
// The shell-file question and pass.

void ScanCoordinator::askAboutShellFiles (Twin twin, Client client, const juce::StringArray& shellFiles, int failedCount)
{
    const Weak weak (this);
    // Taken now, so an answer that arrives after another scan has started still reports this first
    // pass's total.
    const int firstPassTotal = services_.catalogue.getNumTypes();

    if (twin == Twin::remote)
    {
        services_.dialogs.put (services_.commandServer, client, ToviNet::DialogType::Question, kShellTitle,
                               shellQuestionStart (shellFiles.size())
                                   + "\n\nWaveShell scanning may cause the server to freeze temporarily.\n\n"
                                   + kShellQuestion,
                               { "Yes", "No" },
                               [weak, client, shellFiles, failedCount, firstPassTotal] (int buttonIndex)
                               {
                                   if (auto* self = weak.get())
                                       self->answerShellQuestion (client, shellFiles, failedCount, firstPassTotal,
                                                                  buttonIndex);
                               });
        return;
    }

    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, kShellTitle,
                                        shellQuestionStart (shellFiles.size())
                                            + "\n\nWaveShell scanning may cause the program to freeze temporarily "
                                            + "until the scan is complete.\n\n" + kShellQuestion,
                                        "Yes", "No", nullptr,
                                        juce::ModalCallbackFunction::create ([weak, shellFiles] (int result)
                                        {
                                            if (auto* self = weak.get())
                                                if (result == 1 && ! self->isFullScanUnfinished())
                                                    self->startShellPass (Twin::local, {}, shellFiles, 0);
                                        }));
}

void ScanCoordinator::answerShellQuestion (Client client, const juce::StringArray& shellFiles, int failedCount,
                                           int firstPassTotal, int buttonIndex)
{
    // Another full scan started while the question was open: it owns the
    // catalogue now, and this answer comes too late. The client's scan
    // still ends, with what its first pass found; a "Yes" that cannot be
    // carried out ends it as cancelled.
    if (isFullScanUnfinished())
    {
        toviServerLog ("[WAVESHELL] answer ignored: another full scan runs");
        // The cancelled flag is buttonIndex == 0: a "Yes" that can no longer be carried out
        // reports a cancelled scan, while a "No" reports a finished one.
        ScanClientMessages::sendResult (services_.commandServer, client, firstPassTotal, failedCount, buttonIndex == 0);
        return;
    }

    if (buttonIndex != 0)
    {
        toviServerLog ("[WAVESHELL DECLINED] buttonIndex=" + juce::String (buttonIndex));
        // Declining ends the scan with the current catalogue count and the first pass's failures.
        ScanClientMessages::sendResult (services_.commandServer, client, services_.catalogue.getNumTypes(),
                                        failedCount, false);
        return;
    }

    startShellPass (Twin::remote, client, shellFiles, failedCount);
}

void ScanCoordinator::startShellPass (Twin twin, Client client, const juce::StringArray& shellFiles,
                                      int failedCount)
{
    // Set before the launch, so a full scan cannot start while the thread is being started.
    shellPassRunning_ = true;

    const Weak weak (this);
    ToviCommon::ShellFilePass::Listener listener;

    if (twin == Twin::remote)
    {
        listener.fileStarted = [weak, client] (int current, int total, const juce::String& stem)
        {
            postTo (weak, [=] (ScanCoordinator& self)
            {
                ScanClientMessages::sendProgress (self.services_.commandServer, client, current, total,
                                                  "[WaveShell] " + stem, ToviNet::RemoteScanPhase::ShellFilePass);
            });
        };

        // Logs each scanned shell file and every sub-plug-in it yielded, one line each.
        listener.fileScanned = [] (int current, int total, const juce::String& path,
                                   const juce::Array<juce::PluginDescription>& found)
        {
            toviServerLog ("[WAVESHELL] file " + juce::String (current) + "/" + juce::String (total) + "  path=" + path
                           + "  found=" + juce::String (found.size()));

            for (int j = 0; j < found.size(); ++j)
                toviServerLog ("    WS sub-plugin[" + juce::String (j) + "]: " + found.getReference (j).name + " ("
                               + found.getReference (j).manufacturerName + ")");
        };
    }

    // The shell pass has no cancel button; it stops only when the coordinator is destroyed.
    const bool launched = launch_ ([weak, twin, client, shellFiles, listener, ownerGone = stopTest (lifetimeToken_)]
    {
        const auto post = [weak] (std::function<void()> work)
        {
            // Wraps the pass's work so that it runs on the message thread, and only while the
            // coordinator exists.
            postTo (weak, [work = std::move (work)] (ScanCoordinator&) { work(); });
        };

        const auto found = ToviCommon::ShellFilePass::run (shellFiles, ownerGone, post, listener);

        if (! found.has_value())
            return;

        // The file count is captured for the completion message.
        postTo (weak, [twin, client, fileCount = shellFiles.size(), found = *found] (ScanCoordinator& self)
        {
            self.endShellPass (twin, client, fileCount, found);
        });
    });

    // The scan ends here, with the shell files counted as failed beside the
    // first pass's own.
    if (! launched)
    {
        shellPassRunning_ = false;
        toviServerLog ("[WAVESHELL] could not start the shell-file pass thread");

        if (twin == Twin::remote && services_.commandServer.isRunning())
        {
            ScanClientMessages::sendResult (services_.commandServer, client, services_.catalogue.getNumTypes(),
                                            failedCount + shellFiles.size(), false);
            sendPluginListToClient (client);
        }
    }
}

void ScanCoordinator::endShellPass (Twin twin, Client client, int fileCount,
                                    const juce::Array<juce::PluginDescription>& found)
{
    // Cleared first, so a new full scan may start from anywhere in what follows.
    shellPassRunning_ = false;

    const bool remote = twin == Twin::remote;
    auto& catalogue = services_.catalogue;

    if (remote)
        toviServerLog ("[WAVESHELL FINAL] allWsResults=" + juce::String (found.size())
                       + "  knownPluginList.before=" + juce::String (catalogue.getNumTypes()));

    addToCatalogue (found);

    if (remote)
        toviServerLog ("[WAVESHELL FINAL] knownPluginList.after=" + juce::String (catalogue.getNumTypes()));

    // Saved without checking for cancellation, since this pass has no cancel button.
    PluginListCache::save (catalogue, remote ? PluginListCache::Writer::shellPassRemote
                                             : PluginListCache::Writer::shellPassLocal);

    const int total = catalogue.getNumTypes();

    if (remote && services_.commandServer.isRunning())
    {
        // Reports 0 failures here, whatever the first pass reported.
        ScanClientMessages::sendResult (services_.commandServer, client, total, 0, false);
        sendPluginListToClient (client);
    }

    showPluginCount();

    // The same summary goes to the client as a dialog or to the local user as an alert.
    const auto title = "WaveShell Scan Complete";
    const auto message = "WaveShell plugin scan completed.\n" + juce::String (fileCount)
                       + " WaveShell file(s) scanned.\n" + juce::String (total) + " total plugins cached.";

    if (remote)
        services_.dialogs.put (services_.commandServer, client, ToviNet::DialogType::Info, title, message, { "OK" },
                               nullptr);
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title, message);
}

//==============================================================================

void ScanCoordinator::sendPluginListToClient (Client client)
{
    // The catalogue and the command server's send are used on the message thread only, so calls
    // from any other thread are logged and dropped.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        toviServerLog (juce::String::fromUTF8 ("WARN: sendPluginListToClient called off message thread — skipping"));
        return;
    }

    const auto types = services_.catalogue.getTypes();
    const auto record = PluginListRecord::build (types);
    // The logged total is the count the record holds, not the catalogue's own count.
    const auto count = static_cast<int> (record->numPlugins);

    toviServerLog ("[sendPluginListToClient] client=" + juce::String (client.clientId) + "  total=" + juce::String (count)
                   + "  waves=" + juce::String (PluginListRecord::countShellPlugins (types, count)));

    // The list is built and logged even when the server is stopped; only the send is skipped.
    if (! services_.commandServer.isRunning())
        return;

    const auto bytes = ToviNet::encodeRecord (*record);
    services_.commandServer.sendCommand (client, ToviNet::CommandType::PluginList, bytes.data(),
                                         static_cast<uint32_t> (bytes.size()));
}

void ScanCoordinator::addToCatalogue (const juce::Array<juce::PluginDescription>& found)
{
    // Each description is handed to the catalogue one by one; the catalogue decides what to do
    // with duplicates.
    for (const auto& description : found)
        services_.catalogue.addType (description);
}

void ScanCoordinator::showPluginCount()
{
    // No change notification is sent, so setting the label triggers no listeners.
    services_.pluginCountLabel.setText ("Plugins: " + juce::String (services_.catalogue.getNumTypes()),
                                        juce::dontSendNotification);
}

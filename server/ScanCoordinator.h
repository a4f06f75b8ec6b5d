#pragma once

#include "scan/FirstPass.h"
#include "net/ToviCommandServer.h"
#include "scan/ScanProgressWindow.h"
#include "scan/ScanThreadLaunch.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class ClientDialogs;

// The plug-in scans as the server runs them: the window's scan menu, the
// scan of one chosen file, the two full scans (the user's and a client's)
// with the end of their first pass, the shell-file question and pass, and
// the plug-in list sent to a client. Owns the scan progress window and the
// file chooser.
//
// A full scan counts as unfinished from its start until its shell-file pass
// has ended (or it ended without one): meanwhile no other full scan starts
// and the catalogue, which it emptied, is not saved at shut-down.
//
// Threads: message thread only. The scans' own threads never touch this
// object or a window: they share a stop token with it and reach it only
// through tasks posted to the message thread, which do nothing once it is
// gone. Its destruction stops every scan it started.
class ScanCoordinator
{
public:
    // The connection a client's scan reports to, taken when its request
    // arrived: what a scan sends later never reaches a connection that took
    // the client's slot since. Local scans have none.
    using Client = ToviNet::ToviCommandServer::ClientConnection;

    struct Services
    {
        juce::KnownPluginList& catalogue;
        ToviNet::ToviCommandServer& commandServer;
        ClientDialogs& dialogs;
        juce::TextButton& scanButton;
        juce::Label& pluginCountLabel;
    };

    // Clicking the scan button opens the scan menu from now on. scanner is
    // how every scan of a file in a child process starts its child, launch
    // how every scan starts its threads.
    explicit ScanCoordinator (Services services, ToviCommon::OutOfProcessScanner scanner = {},
                              ToviCommon::ThreadLaunch launch = ToviCommon::launchThread);
    ~ScanCoordinator();

    ScanCoordinator (const ScanCoordinator&) = delete;
    ScanCoordinator& operator= (const ScanCoordinator&) = delete;

    // The user's full scan: deletes the cache file and rebuilds the
    // catalogue from every installed plug-in. Refused while a full scan is
    // unfinished.
    void scanForPlugins();

    // A client's full scan: keeps the cache file until it has a new list,
    // and reports progress, failures, the shell-file question and the result
    // to the client. Refused while a full scan is unfinished or the scan
    // button is disabled (another scan runs).
    void scanForPluginsRemote (Client client);

    // Posts the first-run scan: the user's full scan, once the message loop
    // runs, unless this object is gone by then.
    void postFirstRunScan();

    // Opens the file chooser of the single-file scan.
    void scanSinglePlugin();

    // Adds the plug-ins of one file or bundle to the catalogue, scanned in a
    // child process, and saves the catalogue. A missing file does nothing;
    // refused while a full scan is unfinished.
    void scanSingleFile (const juce::File& file);

    // Sends the plug-in list to the client (only while the command server
    // runs). Refused, with a warning, off the message thread.
    void sendPluginListToClient (Client client);

    bool isFullScanUnfinished() const noexcept;

    // Set on the message thread by whoever ends a scan; read by its threads.
    // Plain flag, no data hangs on it: default ordering.
    struct StopToken
    {
        std::atomic<bool> stopped { false };
    };

private:
    enum class Twin
    {
        local,
        remote
    };

    void showScanMenu();
    void startFirstPass (Twin twin, Client client);
    ToviCommon::FirstPass::Listener firstPassListener (Twin twin, Client client);
    void showFirstPassProgress (Twin twin, Client client, int current, int total, const juce::String& clientName,
                                const juce::String& windowText);
    void endFirstPass (Twin twin, Client client, const ToviCommon::FirstPass::Outcome& outcome);
    void askAboutShellFiles (Twin twin, Client client, const juce::StringArray& shellFiles, int failedCount);
    void answerShellQuestion (Client client, const juce::StringArray& shellFiles, int failedCount, int firstPassTotal,
                              int buttonIndex);
    // failedCount: the first pass's failures, reported with the shell files'
    // when the pass cannot start.
    void startShellPass (Twin twin, Client client, const juce::StringArray& shellFiles, int failedCount);
    void endShellPass (Twin twin, Client client, int fileCount, const juce::Array<juce::PluginDescription>& found);
    void endSingleFileScan (const juce::Array<juce::PluginDescription>& found);
    void addToCatalogue (const juce::Array<juce::PluginDescription>& found);
    void showPluginCount();

    Services services_;
    ToviCommon::OutOfProcessScanner scanner_;
    ToviCommon::ThreadLaunch launch_;
    ToviCommon::FirstPass firstPass_;
    std::unique_ptr<ToviCommon::ScanProgressWindow> progressWindow_;
    std::unique_ptr<juce::FileChooser> singleScanChooser_;
    // The running first pass's token: its cancel and this object's end.
    std::shared_ptr<StopToken> firstPassToken_;
    // Stopped only when this object goes: the shell-file pass and the
    // single-file scan have no cancel of their own.
    const std::shared_ptr<StopToken> lifetimeToken_ = std::make_shared<StopToken>();
    bool shellPassRunning_ = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ScanCoordinator)
};

#pragma once

// What the scans of the window work with: the catalogue, a command server,
// the dialogs, the scan button and the plug-in count, and a coordinator whose
// children are the real program and whose scan threads the test launches.
// Needs TOVI_SERVER_BINARY, the program's path.

#include "net/ToviCommandServer.h"
#include "server/ClientDialogs.h"
#include "server/ScanCoordinator.h"
#include "tests/unit/server/ScriptedLaunch.h"

namespace tovi::test
{

struct ScanWindow
{
    juce::KnownPluginList catalogue;
    ToviNet::ToviCommandServer commandServer;
    ClientDialogs dialogs;
    juce::TextButton scanButton { "Scan Plugins" };
    juce::Label pluginCountLabel;
    ScriptedLaunch launch;
    ScanCoordinator scans { { catalogue, commandServer, dialogs, scanButton, pluginCountLabel },
                            ToviCommon::OutOfProcessScanner (juce::File (TOVI_SERVER_BINARY), {}),
                            launch.launcher() };
};

} // namespace tovi::test

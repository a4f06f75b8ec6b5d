#pragma once

#include "scan/ScanResultLines.h"
#include "tests/support/FixturePaths.h"
#include "tests/support/TempHome.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace tovi::test
{

// The real program, which the scans start in its child scanning mode.
inline juce::File serverBinary() { return juce::File (TOVI_SERVER_BINARY); }

// A stand-in child for results that the real one never writes.
inline juce::File fakeScanChild() { return juce::File (TOVI_FAKE_SCAN_CHILD); }

// Points the temporary folder (where the server puts its result files) at an
// empty folder of this test process, so that leftovers can be seen.
inline juce::File useFreshTemporaryFolder()
{
    auto folder = tempHome().getChildFile ("tmp");
    folder.deleteRecursively();
    folder.createDirectory();
    setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
    return folder;
}

// A copy of a fixture bundle under another name. A Linux bundle keeps its
// binary as Contents/<machine>-linux/<bundle stem>.so, so the binary is
// renamed with it.
inline juce::File copyFixtureBundle (const juce::String& fixtureName, const juce::File& bundle)
{
    const auto source = fixtureBundle (fixtureName);
    source.copyDirectoryTo (bundle);
    const auto binaryFolder = bundle.getChildFile ("Contents/x86_64-linux");
    binaryFolder.getChildFile (fixtureName + ".so").moveFileTo (binaryFolder.getChildFile (bundle.getFileNameWithoutExtension() + ".so"));
    return bundle;
}

// A child's "DESC:" line for a made-up VST3 plug-in.
inline juce::String descLineFor (const juce::String& name, int uniqueId)
{
    juce::PluginDescription description;
    description.name = name;
    description.pluginFormatName = "VST3";
    description.fileOrIdentifier = "/p/" + name + ".vst3";
    description.uniqueId = uniqueId;
    return ToviCommon::ScanResultLines::descLine (description);
}

} // namespace tovi::test

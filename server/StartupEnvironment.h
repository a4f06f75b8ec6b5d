#pragma once

#include <juce_core/juce_core.h>

namespace tovi
{

// The process-wide preparations that the server object makes before it
// builds anything else. Message thread, during the server object's
// construction, before the server starts any thread.
class StartupEnvironment
{
public:
    StartupEnvironment() = delete;

    // Decimal numbers are formatted and parsed with a point in every thread,
    // whatever the user's locale: the logs and the flag files depend on it.
    static void useCNumericLocale();

    enum class MissingFolder
    {
        create, // the server's own folder: made when missing, then probed
        leave   // the user's: never made; whether it could be is asked instead
    };

    // Writes and deletes an empty ".tovi_probe" file in the folder, which is
    // first created when missing if missing says so. A missing folder that
    // is left alone only has the write access of the folder that would hold
    // it checked, and nothing is written. Any failure logs one "WARN: No
    // write access to" line with the label; nothing else happens.
    static void probeWriteAccess (const juce::File& folder, const juce::String& label, MissingFolder missing);

    // The folders the server writes into: the user's VST3 folder (never
    // created) and the ToviServer settings folder in Documents (created when
    // missing) always, the user's Audio Unit folder only when it exists.
    static void probeServerFolders();
};

} // namespace tovi

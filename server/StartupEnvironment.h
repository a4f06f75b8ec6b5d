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

    // Creates the folder when it is missing and writes and deletes an empty
    // ".tovi_probe" file in it. Either failing logs one "WARN: No write access
    // to" line with the label; nothing else happens.
    static void probeWriteAccess (const juce::File& folder, const juce::String& label);

    // The folders the server writes into: the user's VST3 folder and the
    // ToviServer settings folder in Documents always (both are created when
    // missing), the user's Audio Unit folder only when it exists.
    static void probeServerFolders();
};

} // namespace tovi

/*
 * Creates a plug-in instance through the format manager while the process-wide plug-in module lock
 * is held. Any exception thrown during creation becomes a null result, with the exception's text
 * in error.
 */
#include "server/PluginInstanceCreation.h"

#include "engine/ExceptionText.h"
#include "platform/PluginModuleLock.h"

#include <mutex>

std::unique_ptr<juce::AudioPluginInstance> createPluginInstance (juce::AudioPluginFormatManager& formats,
                                                                 const juce::PluginDescription& description,
                                                                 double sampleRate, int blockSize,
                                                                 juce::String& error)
{
    try
    {
        // The guard releases the lock on return and on a throw alike, so a throwing plug-in never
        // leaves the module lock held.
        const std::lock_guard moduleLock (tovi::platform::pluginModuleLock());
        return formats.createPluginInstance (description, sampleRate, blockSize, error);
    }
    catch (...)
    {
        // Any text the format had already put in error is overwritten here.
        error = "Plug-in creation threw: " + currentExceptionText();
        return nullptr;
    }
}

/*
 * Serves client load and unload requests for one strip slot. load checks the address and finds the
 * catalogue entry on the handler thread, then posts runLoad to the message thread and waits for
 * it. The two threads share a LoadRequest through a shared_ptr, whose mutex guards the reply being
 * built. runLoad creates the instance, names the slot, installs it into the strip and logs time
 * and memory, sending every failure through failLoad. unload runs entirely on the handler thread,
 * and install wraps one const handler object in both command-server closures.
 */
#include "server/PluginLoadHandlers.h"

#include "diagnostics/PatchLogger.h"
#include "diagnostics/ResidentMemory.h"
#include "engine/EngineState.h"
#include "engine/ExceptionText.h"
#include "engine/ServerChannelStrip.h"
#include "net/ToviCommandServer.h"
#include "platform/MonotonicClock.h"
#include "server/ClientText.h"
#include "server/MessageThreadWait.h"
#include "server/ClientRequestChecks.h"
#include "server/PluginInstanceCreation.h"

#include <memory>
#include <mutex>

namespace
{

// The slotState value that failLoad stores for a slot whose load left no new instance.
constexpr uint8_t kSlotSkipped = 2;

const char* const kNotFoundText = "Plugin not found";
const char* const kTimedOutText = "Plugin load timed out (30s)";

// What one load shares between the waiting handler thread and the work on
// the message thread.
struct LoadRequest
{
    // description is written before the work is posted and only read by runLoad, so only result
    // needs this lock.
    std::mutex lock; // guards result
    ToviNet::PluginLoadAckPayload result;
    juce::PluginDescription description;
};

// Captured on the handler thread when the request arrives, so the instance is created at that
// moment's rate and block size even if the engine's format changes before the work runs.
struct LoadTarget
{
    ServerChannelStrip& strip;
    int slot;
    double sampleRate;
    int blockSize;
};

void setSlotName (ServerChannelStrip& strip, int slot, const juce::String& name)
{
    // Held only for the one assignment; the slot name is written under the strip's plug-in lock.
    const juce::ScopedLock lock (strip.pluginLock);
    strip.slotName[static_cast<size_t> (slot)] = name;
}

// A load that leaves no new instance in the slot: the slot is skipped (an
// instance it already held stays) and shows the requested plug-in's name.
void failLoad (LoadRequest& request, const LoadTarget& target, const char* type, const juce::String& error)
{
    // The catalogue name is used because no instance exists whose own name could be shown.
    const auto& name = request.description.name;
    ToviPatch::PatchLogger::emitPlugInitFail (type, name.toRawUTF8(), -1, nullptr, nullptr, nullptr);

    target.strip.slotState[static_cast<size_t> (target.slot)].store (kSlotSkipped);
    setSlotName (target.strip, target.slot, name);

    // The waiting handler thread may read result at the same moment after a timeout, hence the
    // lock.
    const std::lock_guard lock (request.lock);
    request.result.success = 0;
    request.result.errorMessage = error;
    request.result.pluginName = name;
}

// Message thread, while the server object exists.
void runLoad (LoadRequest& request, juce::AudioPluginFormatManager& formats, const LoadTarget& target)
{
    const auto* type = PluginLoadHandlers::diagnosticType (request.description);

    try
    {
        // Time and resident memory are sampled around both creation and installation, so the
        // logged figures cover both steps.
        const auto startNs = tovi::platform::monotonicRawNanos();
        const auto residentBeforeKb = static_cast<int64_t> (queryResidentKb());

        juce::String error;
        auto instance = createPluginInstance (formats, request.description, target.sampleRate, target.blockSize, error);

        if (instance == nullptr)
        {
            failLoad (request, target, type, error);
            return;
        }

        // On success the instance's own name, which may differ from the catalogue name, goes into
        // the reply and the slot.
        const auto name = instance->getName();
        {
            const std::lock_guard lock (request.lock);
            request.result.pluginName = name;
        }
        // The slot is named before loadPlugin runs; if installation then fails, failLoad renames
        // it to the catalogue name.
        setSlotName (target.strip, target.slot, name);

        if (const auto installed = target.strip.loadPlugin (target.slot, std::move (instance),
                                                            target.sampleRate, target.blockSize);
            installed.failed())
        {
            failLoad (request, target, type, installed.getErrorMessage());
            return;
        }

        // Integer division truncates, so a load shorter than one millisecond logs 0.
        const auto elapsedMs = (tovi::platform::monotonicRawNanos() - startNs) / tovi::platform::kNanosPerMilli;
        // The delta is signed and can be negative if the process released memory during the load.
        const auto residentDeltaKb = static_cast<int64_t> (queryResidentKb()) - residentBeforeKb;
        ToviPatch::PatchLogger::emitPlugInit (type, name.toRawUTF8(), static_cast<unsigned> (elapsedMs),
                                              static_cast<int> (residentDeltaKb));

        const std::lock_guard lock (request.lock);
        // success becomes 1 only after installation and logging, so a reply read earlier still
        // carries 0.
        request.result.success = 1;
    }
    catch (...)
    {
        // An exception from creation, installation or the probes becomes a failed load that names
        // its text.
        failLoad (request, target, type, "Plug-in load threw: " + currentExceptionText());
    }
}

} // namespace

// The same exact, case-sensitive names as PluginListRecord::formatCode; any other name, empty
// included, gives "builtin".
const char* PluginLoadHandlers::diagnosticType (const juce::PluginDescription& description) noexcept
{
    if (description.pluginFormatName == "VST3")
        return "VST3";

    if (description.pluginFormatName == "AudioUnit")
        return "AU";

    return "builtin";
}

std::optional<juce::PluginDescription> PluginLoadHandlers::findInCatalogue (const juce::KnownPluginList& catalogue,
                                                                            const juce::String& identifier,
                                                                            uint32_t uniqueId)
{
    // Returns a copy of the first entry, in catalogue order, that satisfies the predicate.
    auto firstMatch = [&catalogue] (auto&& matches) -> std::optional<juce::PluginDescription>
    {
        for (const auto& description : catalogue.getTypes())
            if (matches (description))
                return description;

        return std::nullopt;
    };

    // A zero uniqueId skips this pass. For example, identifier "A" with id 7 picks the entry "A"/7
    // even when "A"/3 comes earlier.
    if (uniqueId != 0)
        if (auto found = firstMatch ([&] (const juce::PluginDescription& d)
                                     { return d.fileOrIdentifier == identifier
                                           && static_cast<uint32_t> (d.uniqueId) == uniqueId; }))
            return found;

    if (auto found = firstMatch ([&] (const juce::PluginDescription& d) { return d.fileOrIdentifier == identifier; }))
        return found;

    // An empty identifier would prefix-match every entry, so the search stops here; the second
    // pass already found any entry whose identifier is empty.
    if (identifier.isEmpty())
        return std::nullopt;

    return firstMatch ([&] (const juce::PluginDescription& d) { return d.fileOrIdentifier.startsWith (identifier); });
}

ToviNet::PluginLoadAckPayload PluginLoadHandlers::load (const ToviNet::PluginLoadPayload& request) const
{
    // The address is checked before strips_ is indexed with channel - 1; the refusal echoes the
    // channel and slot as sent.
    if (! isValidSlotAddress (request.channel, request.slot))
        return ackRefusal (request.channel, request.slot, kInvalidSlotAddressText);

    const auto identifier = clientTextFromField (request.fileOrIdentifier.raw());
    auto description = findInCatalogue (services_.catalogue, identifier, request.uniqueId);

    if (! description)
        return ackRefusal (request.channel, request.slot, kNotFoundText);

    // Shared ownership keeps the request alive for work that runs after this handler has timed out
    // and returned.
    auto shared = std::make_shared<LoadRequest>();
    shared->result.channel = request.channel;
    shared->result.slot = request.slot;
    shared->description = std::move (*description);

    // The channel was validated above, so channel - 1 is in range; rate and block size are read
    // here, on the handler thread.
    const LoadTarget target { *services_.engine.strips_[request.channel - 1], static_cast<int> (request.slot),
                              services_.engine.currentSampleRate_.load(), services_.engine.currentBlockSize_.load() };

    // finished is false after a timeout or an early exit; the posted work may still run later and
    // install the plug-in.
    const bool finished = runOnMessageThreadAndWait (services_.postToMessageThread,
                                                     [shared, &formats = services_.formats, target]
                                                     {
                                                         runLoad (*shared, formats, target);
                                                     },
                                                     services_.timeoutMs);

    // The lock is taken even when finished is true, so reading result is ordered after runLoad's
    // locked writes.
    const std::lock_guard lock (shared->lock);

    if (! finished)
    {
        // A timeout overrides the outcome; pluginName may already hold the instance's name if
        // creation got that far.
        shared->result.success = 0;
        shared->result.errorMessage = kTimedOutText;
    }

    return shared->result;
}

ToviNet::PluginLoadAckPayload PluginLoadHandlers::unload (const ToviNet::PluginUnloadPayload& request) const
{
    if (! isValidSlotAddress (request.channel, request.slot))
        return ackRefusal (request.channel, request.slot, kInvalidSlotAddressText);

    auto& strip = *services_.engine.strips_[request.channel - 1];
    const auto slot = static_cast<int> (request.slot);

    // Once the address is valid, the reply always reports success, whether or not the slot held an
    // instance, and the slot's name is cleared.
    strip.removePlugin (slot);
    setSlotName (strip, slot, {});

    ToviNet::PluginLoadAckPayload reply;
    reply.channel = request.channel;
    reply.slot = request.slot;
    reply.success = 1;
    return reply;
}

void PluginLoadHandlers::install (ToviNet::ToviCommandServer& commandServer, Services services)
{
    // One const handler object is shared by both closures and lives as long as either slot keeps
    // it.
    const auto handlers = std::make_shared<const PluginLoadHandlers> (std::move (services));

    commandServer.onPluginLoad = [handlers] (const ToviNet::PluginLoadPayload& request)
    {
        return handlers->load (request);
    };
    commandServer.onPluginUnload = [handlers] (const ToviNet::PluginUnloadPayload& request)
    {
        return handlers->unload (request);
    };
}

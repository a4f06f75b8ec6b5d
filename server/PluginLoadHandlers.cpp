#include "server/PluginLoadHandlers.h"

#include "diagnostics/PatchLogger.h"
#include "diagnostics/ResidentMemory.h"
#include "engine/EngineState.h"
#include "engine/ServerChannelStrip.h"
#include "net/ToviCommandServer.h"
#include "platform/MonotonicClock.h"
#include "platform/PluginModuleLock.h"
#include "server/ClientText.h"

#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

namespace
{

constexpr int kNanosPerMilli = 1'000'000;
constexpr int kWaitSliceMs = 50;
constexpr uint8_t kSlotSkipped = 2;

const char* const kInvalidAddressText = "Invalid channel/slot";
const char* const kNotFoundText = "Plugin not found";
const char* const kTimedOutText = "Plugin load timed out (30s)";

bool isValidAddress (uint32_t channel, uint32_t slot) noexcept
{
    return channel >= 1 && channel <= static_cast<uint32_t> (kMaxChannels)
        && slot < static_cast<uint32_t> (kSlotsPerChannel);
}

ToviNet::PluginLoadAckPayload refusal (uint32_t channel, uint32_t slot, const char* text)
{
    ToviNet::PluginLoadAckPayload reply;
    reply.channel = channel;
    reply.slot = slot;
    reply.errorMessage = text;
    return reply;
}

juce::String exceptionText (std::exception_ptr error)
{
    try
    {
        std::rethrow_exception (error);
    }
    catch (const std::exception& e)
    {
        return "Plug-in creation threw: " + juce::String (e.what());
    }
    catch (...)
    {
        return "Plug-in creation threw an unknown exception";
    }
}

// What one load shares between the waiting handler thread and the work on
// the message thread; whichever finishes last frees it.
struct LoadRequest
{
    std::mutex lock; // guards result
    ToviNet::PluginLoadAckPayload result;
    juce::WaitableEvent done { true };
    juce::PluginDescription description;
};

// Captured by the posted work: wakes the waiter when the work is destroyed,
// whether it ran to the end, threw, or was dropped without running.
struct WakeWaiterOnExit
{
    explicit WakeWaiterOnExit (std::shared_ptr<LoadRequest> requestToWake) : request (std::move (requestToWake)) {}
    ~WakeWaiterOnExit() { request->done.signal(); }

    WakeWaiterOnExit (const WakeWaiterOnExit&) = delete;
    WakeWaiterOnExit& operator= (const WakeWaiterOnExit&) = delete;

    std::shared_ptr<LoadRequest> request;
};

struct LoadTarget
{
    ServerChannelStrip& strip;
    int slot;
    double sampleRate;
    int blockSize;
};

void setSlotName (ServerChannelStrip& strip, int slot, const juce::String& name)
{
    const juce::ScopedLock lock (strip.pluginLock);
    strip.slotName[static_cast<size_t> (slot)] = name;
}

// Message thread. The instance, or null with the format's (or the
// exception's) text in error.
std::unique_ptr<juce::AudioPluginInstance> createInstance (juce::AudioPluginFormatManager& formats,
                                                           const juce::PluginDescription& description,
                                                           const LoadTarget& target, juce::String& error)
{
    try
    {
        const std::lock_guard moduleLock (tovi::platform::pluginModuleLock());
        return formats.createPluginInstance (description, target.sampleRate, target.blockSize, error);
    }
    catch (...)
    {
        error = exceptionText (std::current_exception());
        return nullptr;
    }
}

// A load that leaves no new instance in the slot: the slot is skipped (an
// instance it already held stays) and shows the requested plug-in's name.
void failLoad (LoadRequest& request, const LoadTarget& target, const char* type, const juce::String& error)
{
    const auto& name = request.description.name;
    ToviPatch::PatchLogger::emitPlugInitFail (type, name.toRawUTF8(), -1, nullptr, nullptr, nullptr);

    target.strip.slotState[static_cast<size_t> (target.slot)].store (kSlotSkipped);
    setSlotName (target.strip, target.slot, name);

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
        const auto startNs = tovi::platform::monotonicRawNanos();
        const auto residentBeforeKb = static_cast<int64_t> (queryResidentKb());

        juce::String error;
        auto instance = createInstance (formats, request.description, target, error);

        if (instance == nullptr)
        {
            failLoad (request, target, type, error);
            return;
        }

        const auto name = instance->getName();
        {
            const std::lock_guard lock (request.lock);
            request.result.pluginName = name;
        }
        setSlotName (target.strip, target.slot, name);

        if (const auto installed = target.strip.loadPlugin (target.slot, std::move (instance),
                                                            target.sampleRate, target.blockSize);
            installed.failed())
        {
            failLoad (request, target, type, installed.getErrorMessage());
            return;
        }

        const auto elapsedMs = (tovi::platform::monotonicRawNanos() - startNs) / kNanosPerMilli;
        const auto residentDeltaKb = static_cast<int64_t> (queryResidentKb()) - residentBeforeKb;
        ToviPatch::PatchLogger::emitPlugInit (type, name.toRawUTF8(), static_cast<unsigned> (elapsedMs),
                                              static_cast<int> (residentDeltaKb));

        const std::lock_guard lock (request.lock);
        request.result.success = 1;
    }
    catch (...)
    {
        failLoad (request, target, type, exceptionText (std::current_exception()));
    }
}

// Whether the load finished within timeoutMs. A handler thread that is told
// to exit (its command server stops, often from the message thread, which
// then cannot run the load) gives up at once: its client is gone anyway.
bool waitForLoad (LoadRequest& request, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();

        if (remaining <= 0.0)
            return request.done.wait (0);

        if (request.done.wait (juce::jmin (kWaitSliceMs, static_cast<int> (std::ceil (remaining)))))
            return true;

        if (juce::Thread::currentThreadShouldExit())
            return false;
    }
}

} // namespace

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
    auto firstMatch = [&catalogue] (auto&& matches) -> std::optional<juce::PluginDescription>
    {
        for (const auto& description : catalogue.getTypes())
            if (matches (description))
                return description;

        return std::nullopt;
    };

    if (uniqueId != 0)
        if (auto found = firstMatch ([&] (const juce::PluginDescription& d)
                                     { return d.fileOrIdentifier == identifier
                                           && static_cast<uint32_t> (d.uniqueId) == uniqueId; }))
            return found;

    if (auto found = firstMatch ([&] (const juce::PluginDescription& d) { return d.fileOrIdentifier == identifier; }))
        return found;

    if (identifier.isEmpty())
        return std::nullopt;

    return firstMatch ([&] (const juce::PluginDescription& d) { return d.fileOrIdentifier.startsWith (identifier); });
}

ToviNet::PluginLoadAckPayload PluginLoadHandlers::load (const ToviNet::PluginLoadPayload& request) const
{
    if (! isValidAddress (request.channel, request.slot))
        return refusal (request.channel, request.slot, kInvalidAddressText);

    const auto identifier = clientTextFromField (request.fileOrIdentifier.raw());
    auto description = findInCatalogue (services_.catalogue, identifier, request.uniqueId);

    if (! description)
        return refusal (request.channel, request.slot, kNotFoundText);

    auto shared = std::make_shared<LoadRequest>();
    shared->result.channel = request.channel;
    shared->result.slot = request.slot;
    shared->description = std::move (*description);

    const LoadTarget target { *services_.engine.strips_[request.channel - 1], static_cast<int> (request.slot),
                              services_.engine.currentSampleRate_.load(), services_.engine.currentBlockSize_.load() };

    services_.postToMessageThread ([waker = std::make_shared<WakeWaiterOnExit> (shared),
                                    &formats = services_.formats, target]
                                   {
                                       runLoad (*waker->request, formats, target);
                                   });

    const bool finished = waitForLoad (*shared, services_.timeoutMs);

    const std::lock_guard lock (shared->lock);

    if (! finished)
    {
        shared->result.success = 0;
        shared->result.errorMessage = kTimedOutText;
    }

    return shared->result;
}

ToviNet::PluginLoadAckPayload PluginLoadHandlers::unload (const ToviNet::PluginUnloadPayload& request) const
{
    if (! isValidAddress (request.channel, request.slot))
        return refusal (request.channel, request.slot, kInvalidAddressText);

    auto& strip = *services_.engine.strips_[request.channel - 1];
    const auto slot = static_cast<int> (request.slot);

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

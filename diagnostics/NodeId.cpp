#include "diagnostics/NodeId.h"

#include <juce_core/juce_core.h>

namespace ToviPatch
{

namespace detail_nodeid
{
    std::atomic<const char*> ptrStorage { nullptr };
    std::atomic<bool> lockedFlag { false };

    void setImpl (const char* id)
    {
        bool expected = false;
        // The flag decides who stores; the pointer is published with release
        // so that a reader that sees it also sees the text it points to.
        if (lockedFlag.compare_exchange_strong (expected, true, std::memory_order_acq_rel))
        {
            ptrStorage.store (id, std::memory_order_release);
            return;
        }

        const char* previous = ptrStorage.load (std::memory_order_acquire);
        juce::Logger::writeToLog ("[C9-WARN] setNodeId ignored re-call: prev='"
                                  + juce::String::fromUTF8 (previous != nullptr ? previous : "(null)")
                                  + "' attempted='"
                                  + juce::String::fromUTF8 (id != nullptr ? id : "(null)")
                                  + "'");
    }
} // namespace detail_nodeid

const char* nodeId() noexcept
{
    const char* id = detail_nodeid::ptrStorage.load (std::memory_order_acquire);
    return id != nullptr && *id != 0 ? id : "unknown";
}

} // namespace ToviPatch

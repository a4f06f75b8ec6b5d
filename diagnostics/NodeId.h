#pragma once

#include <atomic>

// The node identity of this process ("server"), written once for the life of
// the process and read by the chain snapshot lines.
namespace ToviPatch
{

namespace detail_nodeid
{
    // The stored id; the string is not copied, so it must live as long as the
    // process (a literal).
    extern std::atomic<const char*> ptrStorage;
    // Set by the one call that may store an id.
    extern std::atomic<bool> lockedFlag;

    // Stores id on the first call of the process. Every later call leaves the
    // first id in place and writes a "[C9-WARN] setNodeId ignored re-call"
    // line to the framework logger (standard error when there is none).
    void setImpl (const char* id);
} // namespace detail_nodeid

// Message thread (or the self-check thread). See detail_nodeid::setImpl.
inline void setNodeId (const char* id) { detail_nodeid::setImpl (id); }

// Any thread: the stored id, or "unknown" while none is stored. Never null.
const char* nodeId() noexcept;

} // namespace ToviPatch

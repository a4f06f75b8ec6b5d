#pragma once

namespace ToviPatch
{

// The structured event logger. Every change of a strip's plug-in chain
// reports itself here so that a chain snapshot follows.
class PatchLogger
{
public:
    // Any thread that changes a chain; lock-free.
    static void notifyChainChanged() noexcept {}
};

} // namespace ToviPatch

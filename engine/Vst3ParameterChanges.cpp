/*
 * Keeps one single-point queue per parameter id, built by initialise, and lends the plug-in only
 * the queues touched in the current block. The host marks queues through set and the plug-in
 * through addParameterData; both go through addQueue, which enters a queue into used once per
 * block and records its place there. clear resets only the queues in used, so untouched parameters
 * cost nothing per block. queuesById holds queue indices sorted by id, so addParameterData finds a
 * queue by binary search.
 */
#include "engine/Vst3ParameterChanges.h"

#include <algorithm>

using namespace Steinberg;

namespace
{

// Shared by the list and its queues: hands out self for its own interface or FUnknown without
// adding a reference, which matches the constant addRef and release.
tresult answerQuery (FUnknown* self, const TUID requested, const TUID own, void** obj)
{
    if (FUnknownPrivate::iidEqual (requested, own) || FUnknownPrivate::iidEqual (requested, FUnknown_iid))
    {
        *obj = self;
        return kResultOk;
    }

    *obj = nullptr;
    return kNoInterface;
}

} // namespace

void Vst3ParameterChanges::initialise (const std::vector<Vst::ParamID>& ids)
{
    numQueues = static_cast<int> (ids.size());
    queues = std::make_unique<Queue[]> (ids.size());

    for (int i = 0; i < numQueues; ++i)
    {
        queues[i].id = ids[static_cast<size_t> (i)];
        queues[i].parameterIndex = i;
    }

    queuesById.resize (ids.size());

    for (int i = 0; i < numQueues; ++i)
        queuesById[static_cast<size_t> (i)] = i;

    // For ids {30, 10, 20} the sorted indices are {1, 2, 0}.
    std::sort (queuesById.begin(), queuesById.end(),
               [this] (int a, int b) { return queues[a].id < queues[b].id; });

    // The queues were just replaced, so any pointers left in used would point into the old array;
    // they are dropped without being touched.
    used.clear();
    used.reserve (ids.size());
}

void Vst3ParameterChanges::clear() noexcept
{
    for (auto* queue : used)
    {
        queue->points = 0;
        queue->position = -1;
    }

    used.clear();
}

void Vst3ParameterChanges::set (int parameterIndex, double value) noexcept
{
    // An index outside the ids given to initialise is ignored.
    if (parameterIndex < 0 || parameterIndex >= numQueues)
        return;

    auto* queue = addQueue (queues[parameterIndex]);
    queue->value = value;
    queue->points = 1;
}

Vst3ParameterChanges::Queue* Vst3ParameterChanges::findQueue (Vst::ParamID id) noexcept
{
    const auto found = std::lower_bound (queuesById.begin(), queuesById.end(), id,
                                         [this] (int index, Vst::ParamID wanted) { return queues[index].id < wanted; });

    // lower_bound gives the first id not below the wanted one, so a different id there means the
    // plug-in asked for an unknown parameter and gets null.
    if (found == queuesById.end() || queues[*found].id != id)
        return nullptr;

    return &queues[*found];
}

Vst3ParameterChanges::Queue* Vst3ParameterChanges::addQueue (Queue& queue) noexcept
{
    // A queue already added this block keeps its place, so a repeated change counts once in
    // getParameterCount.
    if (queue.position < 0)
    {
        queue.position = static_cast<int32> (used.size());
        used.push_back (&queue); // never reallocates: one place per queue was reserved
    }

    return &queue;
}

int32 PLUGIN_API Vst3ParameterChanges::getParameterCount()
{
    return static_cast<int32> (used.size());
}

Vst::IParamValueQueue* PLUGIN_API Vst3ParameterChanges::getParameterData (int32 index)
{
    if (index < 0 || index >= static_cast<int32> (used.size()))
        return nullptr;

    return used[static_cast<size_t> (index)];
}

Vst::IParamValueQueue* PLUGIN_API Vst3ParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    auto* queue = findQueue (id);

    if (queue == nullptr)
        return nullptr;

    addQueue (*queue);
    index = queue->position;
    return queue;
}

tresult PLUGIN_API Vst3ParameterChanges::queryInterface (const TUID requested, void** obj)
{
    return answerQuery (this, requested, Vst::IParameterChanges_iid, obj);
}

tresult PLUGIN_API Vst3ParameterChanges::Queue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& valueOut)
{
    // A queue holds at most one point, at index 0.
    if (index != 0 || points == 0)
        return kResultFalse;

    sampleOffset = 0;
    valueOut = value;
    return kResultTrue;
}

tresult PLUGIN_API Vst3ParameterChanges::Queue::addPoint (int32, Vst::ParamValue newValue, int32& index)
{
    // Only the last point of a block is passed on, so every point lands in
    // the one place the queue has.
    value = newValue;
    points = 1;
    index = 0;
    return kResultTrue;
}

tresult PLUGIN_API Vst3ParameterChanges::Queue::queryInterface (const TUID requested, void** obj)
{
    return answerQuery (this, requested, Vst::IParamValueQueue_iid, obj);
}

#pragma once

#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <memory>
#include <vector>

// The parameter changes of one direct-processing block in one direction
// (host to plug-in, or plug-in to host), handed to the plug-in as its
// IParameterChanges. One queue per known parameter, each holding at most one
// point: a change is the parameter's latest value at sample offset 0, as the
// framework's own VST3 processing sends it.
//
// Threads: initialise runs while no block is processed and allocates; every
// other call happens inside one processDirect call, on that render thread,
// and never allocates. The object is owned by its direct processor and is not
// reference counted: the plug-in may use it only during process().
class Vst3ParameterChanges final : public Steinberg::Vst::IParameterChanges
{
public:
    Vst3ParameterChanges() = default;
    Vst3ParameterChanges (const Vst3ParameterChanges&) = delete;
    Vst3ParameterChanges& operator= (const Vst3ParameterChanges&) = delete;
    virtual ~Vst3ParameterChanges() = default;

    // One queue per id, in this order; queue i stands for parameter index i.
    void initialise (const std::vector<Steinberg::Vst::ParamID>& ids);

    void clear() noexcept;

    // Adds the change of parameter index i (0 to the number of ids - 1).
    void set (int parameterIndex, double value) noexcept;

    // Calls fn (parameterIndex, value) for every queue that holds a point,
    // in the order the queues were added.
    template <typename Fn>
    void forEachChange (Fn&& fn) const
    {
        for (const auto* queue : used)
            if (queue->points > 0)
                fn (queue->parameterIndex, queue->value);
    }

    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id,
                                                                   Steinberg::int32& index) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID requested, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override  { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    class Queue final : public Steinberg::Vst::IParamValueQueue
    {
    public:
        Queue() = default;
        Queue (const Queue&) = delete;
        Queue& operator= (const Queue&) = delete;
        virtual ~Queue() = default;

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override          { return points; }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                                Steinberg::Vst::ParamValue& value) override;
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                                Steinberg::int32& index) override;

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID requested, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override  { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Steinberg::Vst::ParamID id = 0;
        int parameterIndex = 0;
        Steinberg::Vst::ParamValue value = 0.0;
        Steinberg::int32 points = 0;
        Steinberg::int32 position = -1; // index in used, -1 while not added this block
    };

    Queue* findQueue (Steinberg::Vst::ParamID id) noexcept;
    Queue* addQueue (Queue& queue) noexcept;

    std::unique_ptr<Queue[]> queues;
    int numQueues = 0;
    std::vector<int> queuesById;   // queue indices, sorted by parameter id
    std::vector<Queue*> used;      // capacity numQueues, reserved by initialise
};

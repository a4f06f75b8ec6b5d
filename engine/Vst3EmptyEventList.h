#pragma once

#include <pluginterfaces/vst/ivstevents.h>

// The event list of the direct-processing path, in both directions: the
// strip sends its plug-ins no events and ignores the events they send, so
// the list is always empty and refuses additions. Some plug-ins read the
// event lists without checking them for null, so a real list is passed.
//
// Owned by its direct processor and not reference counted: the plug-in may
// use it only during process(). Any thread; allocates nothing.
class Vst3EmptyEventList final : public Steinberg::Vst::IEventList
{
public:
    Vst3EmptyEventList() = default;
    Vst3EmptyEventList (const Vst3EmptyEventList&) = delete;
    Vst3EmptyEventList& operator= (const Vst3EmptyEventList&) = delete;
    virtual ~Vst3EmptyEventList() = default;

    Steinberg::int32 PLUGIN_API getEventCount() override                                  { return 0; }
    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32, Steinberg::Vst::Event&) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event&) override                { return Steinberg::kResultFalse; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID requested, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (requested, Steinberg::Vst::IEventList_iid)
            || Steinberg::FUnknownPrivate::iidEqual (requested, Steinberg::FUnknown_iid))
        {
            *obj = this;
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override  { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

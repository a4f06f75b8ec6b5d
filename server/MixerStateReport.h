#pragma once

#include "net/ToviProtocol.h"

struct EngineState;

// The mixer state that the command server's state broadcaster sends to the
// clients every 500 ms: the engine's format and load, the process's memory,
// and every channel's settings, routing, latency and slot names.
//
// Threads: the "ToviStateBroadcast" thread (any thread but the engine's
// render threads). Each value is read once, without a lock across fields,
// so a report may mix the states before and after a concurrent update. It
// takes each strip's plug-in lock three times, never two strips' at once,
// and the name lock once.
namespace MixerStateReport
{

// dspLoad: the engine's processing load, 0 to 1.
ToviNet::MixerStatePayload build (EngineState& engine, float dspLoad);

} // namespace MixerStateReport

#include "AudioWireTestSupport.h"
#include "net/AudioReceiveThread.h"
#include "net/AudioSendThread.h"
#include "net/StreamThreadHook.h"
#include "net/ToviAudioServer.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tovi::test;
using ToviNet::ToviAudioServer;

namespace
{

// Holds one named stream thread inside its loop until released, then notes
// whether its object was still whole (not yet being destroyed) when the
// thread went on.
struct LoopGate
{
    juce::String threadName;
    std::atomic<bool> taken { false };
    juce::WaitableEvent holding, release;
    std::atomic<bool> objectWholeAfterRelease { false };
};

LoopGate* heldGate = nullptr;

void holdAtGate (juce::Thread& thread)
{
    if (thread.getThreadName() != heldGate->threadName || heldGate->taken.exchange (true))
        return;

    heldGate->holding.signal();
    heldGate->release.wait (-1);

    // Once a derived destructor has run, the object is only a juce::Thread.
    heldGate->objectWholeAfterRelease = dynamic_cast<ToviNet::AudioReceiveThread*> (&thread) != nullptr
                                    || dynamic_cast<ToviNet::AudioSendThread*> (&thread) != nullptr;
}

struct ScopedHook
{
    explicit ScopedHook (ToviNet::StreamThreadHook hook) { ToviNet::streamThreadHook = hook; }
    ~ScopedHook() { ToviNet::streamThreadHook = nullptr; }
};

} // namespace

// A stop that has waited its bounded time for a stream thread says so in the
// server log, then waits for the thread to end: the thread object outlives
// every pass of its loop.
TEST (AudioStreamStop, AThreadHeldPastTheBoundedWaitIsWaitedForBeforeItsObjectGoes)
{
    struct Case { const char* threadName; const char* reportedWait; };
    const Case cases[] = { { "ToviAudioRx_Ch7", "ToviAudioRx_Ch7 still running 300 ms after the stop" },
                           { "ToviAudioTx_Ch7", "ToviAudioTx_Ch7 still running 200 ms after the stop" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.threadName);

        const CapturedLog log;
        LoopGate held;
        held.threadName = c.threadName;
        heldGate = &held;
        const ScopedHook hook (holdAtGate);

        ToviAudioServer server;
        server.prepare (48000, 128);
        ASSERT_TRUE (server.openChannel (7));
        ASSERT_TRUE (held.holding.wait (kWaitMs));

        std::atomic<bool> stopped { false };
        std::thread stopper ([&] { server.stop(); stopped = true; });

        EXPECT_TRUE (waitUntil ([&] { return log.contains (c.reportedWait); }, 2 * kWaitMs));
        EXPECT_FALSE (stopped);

        held.release.signal();
        stopper.join();

        EXPECT_TRUE (held.objectWholeAfterRelease) << "the thread object was destroyed while its thread ran";
        EXPECT_TRUE (waitUntil ([] { return countThreadsNamed ("ToviAudioRx") == 0 && countThreadsNamed ("ToviAudioTx") == 0; }));
    }
}

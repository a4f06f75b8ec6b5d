// Proof that the block path allocates nothing: this test program replaces
// the C allocator (which operator new, JUCE's heap blocks and everything
// else end in) with one that counts every call made on a render thread
// while counting is switched on. Render threads are known by their kernel
// names, so the engine needs no hook for the test.
//
// Calls made from inside a hosted plug-in's own module are counted apart:
// they are the plug-in's, not the engine's. (Plug-ins built with JUCE 7.0.5,
// the fixtures among them, allocate in every process call: its VST3 wrapper
// copies a channel mapping, vector included, per bus and block.)

#include "EngineHarness.h"

#include "engine/ParallelStripRenderer.h"
#include "platform/ThreadLauncher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/prctl.h>
#include <vector>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{

std::atomic<bool> g_counting { false };
std::atomic<uint64_t> g_renderThreadAllocations { 0 };
std::atomic<uint64_t> g_pluginAllocations { 0 };
thread_local bool t_inAllocator = false;

bool onRenderThread() noexcept
{
    char name[16] = {};
    prctl (PR_GET_NAME, name, 0, 0, 0);
    return std::strncmp (name, "ToviSatelliteAu", 15) == 0 || std::strncmp (name, "ToviLive-StripW", 15) == 0;
}

// Whether a frame of the calling stack lies in a plug-in bundle's module.
bool calledFromPlugIn() noexcept
{
    void* frames[48];
    const int depth = backtrace (frames, 48);

    for (int i = 0; i < depth; ++i)
    {
        Dl_info info {};
        if (dladdr (frames[i], &info) != 0 && info.dli_fname != nullptr && std::strstr (info.dli_fname, ".vst3/") != nullptr)
            return true;
    }

    return false;
}

void noteAllocation() noexcept
{
    if (! g_counting.load (std::memory_order_relaxed) || t_inAllocator || ! onRenderThread())
        return;

    t_inAllocator = true;
    (calledFromPlugIn() ? g_pluginAllocations : g_renderThreadAllocations).fetch_add (1, std::memory_order_relaxed);
    t_inAllocator = false;
}

} // namespace

extern "C"
{
void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    noteAllocation();
    return __libc_realloc (pointer, size);
}

void* memalign (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteAllocation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}

void free (void* pointer)
{
    if (pointer != nullptr)
        noteAllocation();

    __libc_free (pointer);
}
}

using tovi::test::EngineHarness;

namespace
{

std::vector<unsigned char> datagram (uint32_t channel, uint32_t sequence, int frames)
{
    std::vector<unsigned char> bytes (40 + 8 * static_cast<size_t> (frames), 0);
    const uint32_t header[] = { 0x544F5649, 2, sequence, channel, 48000, static_cast<uint32_t> (frames), 0, 1 };
    std::memcpy (bytes.data(), header, sizeof (header));

    const float sample = 0.25f;
    for (int i = 0; i < 2 * frames; ++i)
        std::memcpy (bytes.data() + 40 + 4 * static_cast<size_t> (i), &sample, 4);

    return bytes;
}

constexpr int kStartWaitMs = 5000;

// Counts the start lines of the render threads, which are the last thing
// each writes before it renders: counting starts only after all of them.
struct StartLineCounter : juce::Logger
{
    void logMessage (const juce::String& line) override
    {
        if (line.startsWith ("[ECORE-LOG-WG]"))
            workersStarted.fetch_add (1);

        if (line.contains ("[satellite] RT thread policy set") || line.contains ("[satellite] WARNING: RT policy failed"))
            clockStarted.fetch_add (1);
    }

    std::atomic<int> workersStarted { 0 };
    std::atomic<int> clockStarted { 0 };
};

template <typename Condition>
bool waitFor (Condition condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + kStartWaitMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

} // namespace

TEST (NoAllocation, TheRenderThreadsAllocateAndFreeNothingWhileTheEngineRuns)
{
    // The unwinder loads itself on its first use: not while counting.
    void* warmUp[4];
    backtrace (warmUp, 4);

    StartLineCounter startLines;
    juce::Logger::setCurrentLogger (&startLines);

    const int numWorkers = ParallelStripRenderer::workerCountFor (juce::SystemStats::getNumCpus());
    EngineHarness harness;
    harness.prepare (48000.0, 128, numWorkers);

    for (int strip = 0; strip < 8; ++strip)
        for (int slot = 0; slot < 2; ++slot)
            harness.loadFixture (strip, slot, "ToviFixtureGain");

    auto& state = harness.state();
    state.serverRunning_ = true;
    state.tcpAudioStreamOn_ = true;
    state.tcpSendFifos_[0].active = true;
    state.startFadeFromSilence (kSvrStartFadeBlocks);
    harness.openChannels (1, 8);
    harness.startClock();

    // Clients on every served channel, so that the pull plays audio and the
    // push queues and wakes the send threads.
    juce::DatagramSocket client (false);
    ASSERT_TRUE (client.bindToPort (0, "127.0.0.1"));
    uint32_t sequence = 1;

    auto sendRound = [&] {
        for (uint32_t channel = 1; channel <= 8; ++channel)
        {
            const auto bytes = datagram (channel, sequence, 128);
            client.write ("127.0.0.1", 47100 + static_cast<int> (channel), bytes.data(), static_cast<int> (bytes.size()));
        }
        ++sequence;
    };

    ASSERT_TRUE (waitFor ([&] { return startLines.workersStarted.load() == numWorkers && startLines.clockStarted.load() == 1; }));

    // Warm up: first blocks, first packets, the fade.
    for (int i = 0; i < 40; ++i)
    {
        sendRound();
        juce::Thread::sleep (3);
    }

    ASSERT_TRUE (waitFor ([&] { return harness.blocksSeen() > 40; }));

    const auto blocksBefore = harness.blocksSeen();
    const auto rxBefore = harness.audioServer().rxCount.load();
    g_counting = true;

    for (int i = 0; i < 150; ++i)
    {
        sendRound();
        juce::Thread::sleep (3);
    }

    g_counting = false;
    const auto blocks = harness.blocksSeen() - blocksBefore;
    harness.stop();
    juce::Logger::setCurrentLogger (nullptr);

    EXPECT_GT (blocks, 20u);
    EXPECT_GT (harness.audioServer().rxCount.load(), rxBefore);
    EXPECT_EQ (g_renderThreadAllocations.load(), 0u);
    std::printf ("allocator calls inside the hosted plug-ins during the run: %llu\n",
                 static_cast<unsigned long long> (g_pluginAllocations.load()));
}

TEST (NoAllocation, TheCounterSeesAnAllocationOnARenderThread)
{
    void* warmUp[4];
    backtrace (warmUp, 4);

    struct Allocating : juce::Thread
    {
        Allocating() : juce::Thread ("ToviSatelliteAudio") {}
        ~Allocating() override { stopThread (-1); }

        void run() override
        {
            tovi::platform::nameCurrentThread (getThreadName());
            std::vector<int> v (100);
            result = v.size();
        }

        size_t result = 0;
    };

    g_renderThreadAllocations = 0;
    g_counting = true;
    Allocating thread;
    thread.startThread();
    thread.waitForThreadToExit (2000);
    g_counting = false;

    EXPECT_GE (g_renderThreadAllocations.load(), 1u);
}

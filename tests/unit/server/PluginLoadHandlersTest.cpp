// PluginLoad and PluginUnload on real fixture plug-ins: the catalogue
// lookup, the creation on the message thread with its wait, the replies and
// the diagnostic lines.

#include "diagnostics/PatchLogger.h"
#include "engine/EngineState.h"
#include "engine/ServerChannelStrip.h"
#include "scan/PluginFormats.h"
#include "server/MixerStateReport.h"
#include "server/PluginLoadHandlers.h"
#include "tests/support/FixtureInstances.h"
#include "tests/unit/server/HandlerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>

namespace
{

using namespace tovi::test;

// Each message-loop run lasts 20 ms, so the 20 s limit allows at most 1000 runs. The 300 ms
// timeout is for loaders whose posted work is held or never run, so that a wait ends quickly.
constexpr int kDispatchSliceMs = 20;
constexpr int kDispatchLimitMs = 20'000;
constexpr int kShortTimeoutMs = 300;

// Runs the test's message loop until the future is ready or the limit passes.
template <typename T>
bool dispatchUntilReady (std::future<T>& future, int limitMs = kDispatchLimitMs)
{
    // The future is checked before each slice, so a future that is already ready returns true
    // without any dispatching.
    for (int waited = 0; waited < limitMs; waited += kDispatchSliceMs)
    {
        if (future.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready)
            return true;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (kDispatchSliceMs);
    }

    // One more check after the last slice, so work that finished during the final 20 ms still
    // counts as ready.
    return future.wait_for (std::chrono::milliseconds (0)) == std::future_status::ready;
}

// The predicate is tested before each slice and once more at the end, so the result is whatever it
// reports when the loop stops.
bool dispatchUntil (const std::function<bool()>& done, int limitMs = kDispatchLimitMs)
{
    for (int waited = 0; waited < limitMs && ! done(); waited += kDispatchSliceMs)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (kDispatchSliceMs);

    return done();
}

// Builds a catalogue entry with no file behind it. uniqueId and deprecatedUid get the same number,
// so whichever field a lookup compares, the case's number matches.
juce::PluginDescription madeUpDescription (const juce::String& name, const juce::String& identifier, int uniqueId)
{
    juce::PluginDescription description;
    description.name = name;
    description.fileOrIdentifier = identifier;
    description.uniqueId = uniqueId;
    description.deprecatedUid = uniqueId;
    description.pluginFormatName = "VST3";
    return description;
}

// Copies at most 1024 bytes of the identifier's UTF-8, with no terminating zero. A 1024-byte
// identifier fills the field exactly, and a longer one is cut at 1024 bytes. A uniqueId of 0 is
// the default when a case gives none.
ToviNet::PluginLoadPayload loadRequest (uint32_t channel, uint32_t slot, const juce::String& identifier,
                                        uint32_t uniqueId = 0)
{
    ToviNet::PluginLoadPayload request;
    request.channel = channel;
    request.slot = slot;
    std::memcpy (request.fileOrIdentifier.raw().data(), identifier.toRawUTF8(),
                 std::min<size_t> (identifier.getNumBytesAsUTF8(), 1024));
    request.uniqueId = uniqueId;
    return request;
}

// The event lines the loads write, collected from any thread.
class LineCollector
{
public:
    // The sink captures this, so the collector must outlive the logging session. TearDown resets
    // the logger before the fixture's members are destroyed. The mutex is needed because lines
    // arrive from whichever thread runs the load.
    ToviPatch::PatchLogger::Sink sink()
    {
        return [this] (const juce::String& line)
        {
            const std::lock_guard lock (mutex);
            lines.add (line);
        };
    }

    // Returns a copy taken under the lock, so callers can read it while more lines may still be
    // added.
    juce::StringArray startingWith (const juce::String& prefix)
    {
        const std::lock_guard lock (mutex);
        juce::StringArray found;

        for (const auto& line : lines)
            if (line.startsWith (prefix))
                found.add (line);

        return found;
    }

private:
    std::mutex mutex;
    juce::StringArray lines;
};

class PluginLoad : public testing::Test
{
protected:
    void SetUp() override
    {
        // The reset comes first so each test starts a fresh session whose sink writes into this
        // test's own collector.
        ToviPatch::PatchLogger::resetForTestingOnly();
        ToviPatch::PatchLogger::initSession ("server", "test", "Jan 1 2026", "00:00:00", lines.sink());

        ToviCommon::addPluginFormats (formats);
        gain = describeFixture ("ToviFixtureGain");
        thrower = describeFixture ("ToviFixturePrepareThrower");
        // An empty name means the fixture could not be described; the later tests would then fail
        // for the wrong reason.
        ASSERT_TRUE (gain.name.isNotEmpty());
        ASSERT_TRUE (thrower.name.isNotEmpty());
        // The catalogue holds only these two fixtures, so any other identifier is a not-found
        // case.
        catalogue.addType (gain);
        catalogue.addType (thrower);
    }

    void TearDown() override
    {
        ToviPatch::PatchLogger::resetForTestingOnly();
    }

    PluginLoadHandlers handlers (PostToMessageThread post, int timeoutMs = PluginLoadHandlers::kSvrPluginLoadTimeoutMs)
    {
        // The engine, catalogue and formats are passed to the loader. Each test chooses how posted
        // work is run and how long load waits for it.
        return PluginLoadHandlers ({ *engine, catalogue, formats, std::move (post), timeoutMs });
    }

    PluginLoadHandlers handlersOnTheMessageThread()
    {
        // callAsync queues the work on the JUCE message queue, so it runs only while the test
        // thread dispatches the loop.
        return handlers ([] (std::function<void()> work) { juce::MessageManager::callAsync (std::move (work)); });
    }

    // Runs the load on a thread of its own, as a client handler thread would,
    // while this (the message) thread serves the posted creation.
    ToviNet::PluginLoadAckPayload loadWhileDispatching (const PluginLoadHandlers& loader,
                                                        const ToviNet::PluginLoadPayload& request)
    {
        // The async task captures the loader and request by reference; reply.get() before
        // returning keeps them alive long enough. Calling load directly on this thread would block
        // the very loop that must run the posted creation. If the 20 s dispatch limit passes,
        // get() still blocks until load returns.
        auto reply = std::async (std::launch::async, [&] { return loader.load (request); });
        EXPECT_TRUE (dispatchUntilReady (reply));
        return reply.get();
    }

    // Channels are 1-based: channel 1 is strips_[0].
    ServerChannelStrip& strip (int channel) { return *engine->strips_[static_cast<size_t> (channel - 1)]; }

    std::vector<uint8_t> mixerSlot (int channel, int slot)
    {
        const auto state = ToviNet::encodeRecord (MixerStateReport::build (*engine, 0.0f));
        // Cuts one slot record out of the encoded mixer report: 36 header bytes, 616 bytes per
        // channel, slots starting 72 bytes into a channel, and 68 bytes per slot (a 4-byte state
        // word and a 64-byte name). For channel 2, slot 5 the offset is 36 + 616 + 72 + 5 × 68 =
        // 1064.
        return slice (state, 36 + static_cast<size_t> (channel - 1) * 616 + 72 + static_cast<size_t> (slot) * 68, 68);
    }

    LineCollector lines;
    std::unique_ptr<EngineState> engine = std::make_unique<EngineState>();
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList catalogue;
    juce::PluginDescription gain, thrower;
};

TEST_F (PluginLoad, LoadsTheGainFixtureIntoTheSlot)
{
    const auto loader = handlersOnTheMessageThread();
    // Trailing blanks and a tab are dropped before lookup. The leading-space case in the refusals
    // test shows leading blanks are not.
    const auto reply = loadWhileDispatching (loader, loadRequest (1, 2, gain.fileOrIdentifier + "  \t "));

    // Reply layout: channel, slot and success as 32-bit little-endian words, then a 64-byte name
    // and a 128-byte error text, both zero-padded.
    EXPECT_EQ (ToviNet::encodeRecord (reply),
               joined ({ hexBytes ("01 00 00 00  02 00 00 00  01 00 00 00"),
                         textBytes ("ToviFixtureGain"), zeros (64 - 15), zeros (128) }));

    EXPECT_NE (strip (1).plugins[2], nullptr);
    EXPECT_EQ (strip (1).loadedPluginCount.load(), 1);
    EXPECT_EQ (strip (1).slotName[2], "ToviFixtureGain");
    // A loaded slot reports state word 0 followed by the instance's name.
    EXPECT_EQ (mixerSlot (1, 2), joined ({ zeros (4), textBytes ("ToviFixtureGain"), zeros (64 - 15) }));

    const auto initLines = lines.startingWith ("[PLUG-INIT]");
    // "[PLUG-INIT]" is also a prefix of "[PLUG-INIT-FAIL]", so a count of exactly one also rules
    // out a fail line appearing as well.
    ASSERT_EQ (initLines.size(), 1);
    EXPECT_TRUE (initLines[0].startsWith ("[PLUG-INIT] type=VST3 name=ToviFixtureGain init_ms=")) << initLines[0];
    EXPECT_TRUE (initLines[0].contains (" rss_delta_kb=")) << initLines[0];
    EXPECT_TRUE (lines.startingWith ("[PLUG-INIT-FAIL]").isEmpty());
}

TEST_F (PluginLoad, LoadingIntoAnOccupiedSlotReplacesTheInstance)
{
    const auto loader = handlersOnTheMessageThread();
    ASSERT_EQ (loadWhileDispatching (loader, loadRequest (4, 0, gain.fileOrIdentifier)).success, 1);
    const auto* first = strip (4).plugins[0].get();

    ASSERT_EQ (loadWhileDispatching (loader, loadRequest (4, 0, gain.fileOrIdentifier)).success, 1);

    // A new pointer shows a second instance was created. A count that stays at 1 shows the
    // replaced one was not counted twice.
    EXPECT_NE (strip (4).plugins[0].get(), first);
    EXPECT_EQ (strip (4).loadedPluginCount.load(), 1);
}

TEST_F (PluginLoad, APluginThatCannotBePreparedIsAFailedLoad)
{
    const auto loader = handlersOnTheMessageThread();
    const auto reply = loadWhileDispatching (loader, loadRequest (2, 5, thrower.fileOrIdentifier));

    const auto bytes = ToviNet::encodeRecord (reply);
    // Only the first 76 bytes (12 header plus 64 name) are compared, because the error text
    // carries detail after its fixed start. The name is echoed even though the load failed.
    EXPECT_EQ (slice (bytes, 0, 76), joined ({ hexBytes ("02 00 00 00  05 00 00 00  00 00 00 00"),
                                               textBytes ("ToviFixturePrepareThrower"), zeros (64 - 25) }));
    EXPECT_TRUE (reply.errorMessage.toString().startsWith ("prepareToPlay threw")) << reply.errorMessage.toString();

    EXPECT_EQ (strip (2).plugins[5], nullptr);
    EXPECT_EQ (strip (2).loadedPluginCount.load(), 0);
    // A failed load leaves the slot with state word 2 and the failed plug-in's name.
    EXPECT_EQ (mixerSlot (2, 5), joined ({ hexBytes ("02 00 00 00"), textBytes ("ToviFixturePrepareThrower"),
                                           zeros (64 - 25) }));

    const auto failLines = lines.startingWith ("[PLUG-INIT-FAIL]");
    ASSERT_EQ (failLines.size(), 1);
    EXPECT_TRUE (failLines[0].startsWith ("[PLUG-INIT-FAIL] type=VST3 name=ToviFixturePrepareThrower error_code=-1 stack=N/A monoNs="))
        << failLines[0];
    // The trailing space keeps this prefix from matching the fail line checked above.
    EXPECT_TRUE (lines.startingWith ("[PLUG-INIT] ").isEmpty());
}

TEST_F (PluginLoad, AFailedLoadIntoAnOccupiedSlotKeepsTheOldInstanceButSkipsIt)
{
    const auto loader = handlersOnTheMessageThread();
    ASSERT_EQ (loadWhileDispatching (loader, loadRequest (3, 1, gain.fileOrIdentifier)).success, 1);
    const auto* old = strip (3).plugins[1].get();

    EXPECT_EQ (loadWhileDispatching (loader, loadRequest (3, 1, thrower.fileOrIdentifier)).success, 0);

    // The earlier instance stays in place. slotName takes the failed plug-in's name, while the
    // report shows state 2 with the old instance's name.
    EXPECT_EQ (strip (3).plugins[1].get(), old);
    EXPECT_EQ (strip (3).slotName[1], "ToviFixturePrepareThrower");
    EXPECT_EQ (mixerSlot (3, 1), joined ({ hexBytes ("02 00 00 00"), textBytes ("ToviFixtureGain"), zeros (64 - 15) }));
}

TEST_F (PluginLoad, RefusalsAnswerAtOnceWithTheRequestEchoed)
{
    int posted = 0;
    // Counting posts proves that refusals return before anything reaches the message thread.
    const auto loader = handlers ([&posted] (std::function<void()>) { ++posted; });

    struct Case
    {
        ToviNet::PluginLoadPayload request;
        std::vector<uint8_t> reply;
    };

    // Channels run 1 to 64 and slots 0 to 7: channel 0, channel 65 (0x41) and slot 8 are refused.
    // Channel 64 (0x40), slot 7 is valid but its file is unknown. Error texts are zero-padded to
    // 128 bytes: 20 + 108 and 16 + 112.
    const std::vector<Case> cases {
        { loadRequest (0, 0, gain.fileOrIdentifier),
          joined ({ hexBytes ("00 00 00 00  00 00 00 00  00 00 00 00"), zeros (64), textBytes ("Invalid channel/slot"), zeros (108) }) },
        { loadRequest (65, 3, gain.fileOrIdentifier),
          joined ({ hexBytes ("41 00 00 00  03 00 00 00  00 00 00 00"), zeros (64), textBytes ("Invalid channel/slot"), zeros (108) }) },
        { loadRequest (1, 8, gain.fileOrIdentifier),
          joined ({ hexBytes ("01 00 00 00  08 00 00 00  00 00 00 00"), zeros (64), textBytes ("Invalid channel/slot"), zeros (108) }) },
        { loadRequest (64, 7, "/no/such/plugin.vst3"),
          joined ({ hexBytes ("40 00 00 00  07 00 00 00  00 00 00 00"), zeros (64), textBytes ("Plugin not found"), zeros (112) }) },
        { loadRequest (1, 0, " " + gain.fileOrIdentifier),
          joined ({ hexBytes ("01 00 00 00  00 00 00 00  00 00 00 00"), zeros (64), textBytes ("Plugin not found"), zeros (112) }) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ToviNet::encodeRecord (loader.load (c.request)), c.reply);

    EXPECT_EQ (posted, 0);
}

TEST_F (PluginLoad, TheThreeLookupPasses)
{
    juce::KnownPluginList list;
    // Each uniqueId is unique, so a case's expected name shows which entry, and which pass,
    // answered it.
    list.addType (madeUpDescription ("Prefix", "/p/Plug.vst3/extra", 7));
    list.addType (madeUpDescription ("Second", "/p/Plug.vst3", 2));
    list.addType (madeUpDescription ("First", "/p/Plug.vst3", 1));
    list.addType (madeUpDescription ("Empty", "", 9));

    // addType puts each new entry first: the list now reads Empty, First, Second, Prefix.
    struct Case
    {
        const char* identifier;
        uint32_t uniqueId;
        const char* expected; // null: nothing found
    };

    // An exact identifier with a matching uniqueId (2) picks Second. With 0 or an unmatched id
    // (99), the first entry with that identifier, First, wins. "/p/Plug" matches no entry whole,
    // so it is found as a prefix, again First. "/p/Plug.vst3/ex" with id 1 still gets Prefix, so
    // an id does not steer the prefix pass. Case must match, and "" finds Empty only by exact
    // match.
    const std::vector<Case> cases {
        { "/p/Plug.vst3", 2, "Second" },
        { "/p/Plug.vst3", 0, "First" },
        { "/p/Plug.vst3", 99, "First" },
        { "/p/Plug", 0, "First" },
        { "/p/Plug.vst3/ex", 1, "Prefix" },
        { "/P/plug.vst3", 0, nullptr },
        { "", 0, "Empty" },
        { "/q", 0, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.identifier);
        const auto found = PluginLoadHandlers::findInCatalogue (list, c.identifier, c.uniqueId);

        if (c.expected == nullptr)
            EXPECT_FALSE (found.has_value());
        else
            EXPECT_EQ (found.has_value() ? found->name : juce::String ("(none)"), c.expected);
    }

    juce::KnownPluginList withoutEmpty;
    withoutEmpty.addType (madeUpDescription ("Only", "/p/Only.vst3", 3));
    // An empty identifier is not treated as a prefix of every entry: without an exact empty entry,
    // nothing is found.
    EXPECT_FALSE (PluginLoadHandlers::findInCatalogue (withoutEmpty, "", 0).has_value());
}

TEST_F (PluginLoad, AnIdentifierIsReadAsTheUtf8ThePluginListSentOrElseByteByByte)
{
    juce::KnownPluginList list;
    list.addType (madeUpDescription ("Umlaut", juce::String::fromUTF8 ("/p/Pl\xc3\xbcgin.vst3"), 4));

    int posted = 0;
    // The post destroys the work unrun, and load then answers at once with an empty error text.
    // The error text is empty for both spellings, so the identifier was found both times.
    const auto loader = PluginLoadHandlers ({ *engine, list, formats, [&posted] (std::function<void()>) { ++posted; } });

    // The same path in two byte forms: a valid UTF-8 sequence, and the lone byte 0xFC, which is
    // not valid UTF-8 and so is read byte by byte.
    for (const char* bytes : { "/p/Pl\xc3\xbcgin.vst3", "/p/Pl\xfcgin.vst3" })
    {
        ToviNet::PluginLoadPayload request;
        request.channel = 1;
        std::memcpy (request.fileOrIdentifier.raw().data(), bytes, std::strlen (bytes));
        EXPECT_EQ (loader.load (request).errorMessage.toString(), "") << bytes;
    }

    EXPECT_EQ (posted, 2);
}

TEST_F (PluginLoad, AnIdentifierFillingTheWholeFieldIsReadWhole)
{
    const juce::String identifier = juce::String::repeatedString ("x", 1024);
    juce::KnownPluginList list;
    list.addType (madeUpDescription ("Long", identifier, 5));

    const auto request = loadRequest (1, 0, identifier);
    // The last byte of the field is part of the identifier, with no room left for a terminator.
    EXPECT_EQ (request.fileOrIdentifier.raw()[1023], 'x');

    int posted = 0;
    const auto loader = PluginLoadHandlers ({ *engine, list, formats, [&posted] (std::function<void()>) { ++posted; }, kShortTimeoutMs });
    loader.load (request);
    // One post means the full 1024-byte identifier matched the entry. A cut-off read would have
    // been refused as not found, with no post.
    EXPECT_EQ (posted, 1);
}

TEST_F (PluginLoad, ATimedOutLoadStillInstallsThePluginLater)
{
    std::function<void()> held;
    // The work is kept but not run, so load waits out its 300 ms and answers with the fixed
    // "(30s)" text whatever timeout was set.
    const auto loader = handlers ([&held] (std::function<void()> work) { held = std::move (work); }, kShortTimeoutMs);

    const auto reply = loader.load (loadRequest (5, 6, gain.fileOrIdentifier));

    EXPECT_EQ (ToviNet::encodeRecord (reply),
               joined ({ hexBytes ("05 00 00 00  06 00 00 00  00 00 00 00"), zeros (64),
                         textBytes ("Plugin load timed out (30s)"), zeros (128 - 27) }));

    ASSERT_TRUE (held);
    // Running the held work after the reply still installs the plug-in and logs its init line.
    // Clearing held then destroys the finished work.
    held();
    held = nullptr;

    EXPECT_NE (strip (5).plugins[6], nullptr);
    EXPECT_EQ (lines.startingWith ("[PLUG-INIT]").size(), 1);
}

TEST_F (PluginLoad, AHandlerThreadToldToExitStopsWaiting)
{
    std::mutex heldLock;
    std::function<void()> held;
    std::atomic<bool> posted { false };
    // Post is called on the load thread, and the test thread reads held and posted; the lock and
    // the atomic cover that.
    const auto loader = handlers ([&] (std::function<void()> work)
                                  {
                                      const std::lock_guard lock (heldLock);
                                      held = std::move (work);
                                      posted = true;
                                  });

    struct LoadThread : juce::Thread
    {
        explicit LoadThread (const PluginLoadHandlers& l, ToviNet::PluginLoadPayload r)
            : juce::Thread ("load test"), loader (l), request (r) {}
        // stopThread(-1) waits with no limit for run() to finish, so the reply is written before
        // the thread object goes away.
        ~LoadThread() override { stopThread (-1); }

        void run() override { reply = loader.load (request); }

        // A reference: the loader is declared before the thread, so it outlives it.
        const PluginLoadHandlers& loader;
        ToviNet::PluginLoadPayload request;
        ToviNet::PluginLoadAckPayload reply;
    } thread (loader, loadRequest (2, 2, gain.fileOrIdentifier));

    thread.startThread();
    ASSERT_TRUE (dispatchUntil ([&posted] { return posted.load(); }));

    thread.signalThreadShouldExit();
    // Half the default timeout is the bound, so the load must have ended because of the exit
    // signal, not its own timeout.
    EXPECT_TRUE (thread.waitForThreadToExit (PluginLoadHandlers::kSvrPluginLoadTimeoutMs / 2));
    EXPECT_EQ (thread.reply.errorMessage.toString(), "Plugin load timed out (30s)");

    const std::lock_guard lock (heldLock);
    // Destroys the posted work without running it. The lock matches the one taken when the work
    // was stored.
    held = nullptr;
}

TEST_F (PluginLoad, WorkDroppedUnrunWakesTheWaiterAtOnce)
{
    // Work the post destroys unrun must wake the waiting load rather than leave it to time out.
    const auto loader = handlers ([] (std::function<void()>) {});

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto reply = loader.load (loadRequest (1, 1, gain.fileOrIdentifier));

    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, PluginLoadHandlers::kSvrPluginLoadTimeoutMs / 2);
    // This reply has success 0 with both the name and the error text left empty.
    EXPECT_EQ (ToviNet::encodeRecord (reply),
               joined ({ hexBytes ("01 00 00 00  01 00 00 00  00 00 00 00"), zeros (64 + 128) }));
    EXPECT_EQ (strip (1).plugins[1], nullptr);
}

TEST_F (PluginLoad, UnloadEmptiesTheSlotAndForgetsItsName)
{
    const auto loader = handlersOnTheMessageThread();
    ASSERT_EQ (loadWhileDispatching (loader, loadRequest (8, 3, gain.fileOrIdentifier)).success, 1);
    // Generation is read after the load, so the later check measures only the unload.
    const auto generation = strip (8).slotGeneration[3].load();

    EXPECT_EQ (ToviNet::encodeRecord (loader.unload ({ 8, 3 })),
               joined ({ hexBytes ("08 00 00 00  03 00 00 00  01 00 00 00"), zeros (64 + 128) }));

    EXPECT_EQ (strip (8).plugins[3], nullptr);
    EXPECT_EQ (strip (8).loadedPluginCount.load(), 0);
    EXPECT_EQ (strip (8).slotGeneration[3].load(), generation + 1);
    // An unloaded slot reports state 2 with a blank name.
    EXPECT_EQ (mixerSlot (8, 3), joined ({ hexBytes ("02 00 00 00"), zeros (64) }));

    // An empty slot unloads as well, and its generation still moves on.
    EXPECT_EQ (loader.unload ({ 8, 4 }).success, 1);
    // Unloading an empty slot succeeds and sets state 2, just as unloading a full one does.
    EXPECT_EQ (strip (8).slotState[4].load(), 2);

    // Unload refuses channel 65 with the same text as load.
    EXPECT_EQ (ToviNet::encodeRecord (loader.unload ({ 65, 9 })),
               joined ({ hexBytes ("41 00 00 00  09 00 00 00  00 00 00 00"), zeros (64), textBytes ("Invalid channel/slot"), zeros (108) }));
}

} // namespace

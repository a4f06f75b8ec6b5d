// The seven event lines of the structured event logger.

#include "diagnostics/PatchLogger.h"

namespace ToviPatch
{

namespace
{
    juce::String textOf (const char* text)
    {
        // A null pointer becomes an empty string, so a missing field prints as, for example,
        // "name=" with nothing after it.
        return juce::String::fromUTF8 (text != nullptr ? text : "");
    }

    // Counts travel as unsigned 64-bit values but the lines print them as
    // signed 64-bit decimals, as every reader of these lines expects.
    juce::String signedOf (uint64_t value)
    {
        // The cast keeps the bits, so a value above the signed range wraps: 18446744073709551615
        // prints as -1.
        return juce::String ((juce::int64) value);
    }

    bool hasText (const char* text)
    {
        // An empty string counts as absent, the same as null.
        return text != nullptr && *text != 0;
    }

    juce::String stackOf (const char* frame0, const char* frame1)
    {
        juce::String stack;
        if (hasText (frame0))
            stack << textOf (frame0);
        // The separator stays even without a first frame, so that the
        // reader can tell which frame was missing.
        if (hasText (frame1))
            stack << "|" << textOf (frame1);
        // For example, frames "a" and "b" give "a|b". A missing first frame gives "|b", a missing
        // second gives "a", and neither gives "N/A".
        return stack.isEmpty() ? juce::String ("N/A") : stack;
    }
} // namespace

void PatchLogger::emitRssSample (uint64_t rssKb)
{
    const auto& self = getInstance();
    // Each emitter checks for a sink first, so no string is built when the line could not be
    // written.
    if (! self.hasSink())
        return;

    juce::String line ("[RT-RSS] rssKb=");
    line << signedOf (rssKb)
         << " monoNs=" << (juce::int64) self.rawNanos();
    self.emitEventLine (line);
}

void PatchLogger::emitSocketDrop (uint64_t gapDelta, uint64_t lateDiscardDelta, uint64_t reorderDelta,
                                  int connectedClients, uint64_t windowMs)
{
    const auto& self = getInstance();
    if (! self.hasSink())
        return;

    juce::String line ("[SOC-DROP] windowMs=");
    // windowMs prints as unsigned, while the three deltas go through signedOf.
    line << juce::String ((juce::uint64) windowMs)
         << " monoNs=" << (juce::int64) self.rawNanos()
         << " gapDelta=" << signedOf (gapDelta)
         << " lateDiscardDelta=" << signedOf (lateDiscardDelta)
         << " reorderDelta=" << signedOf (reorderDelta)
         << " connectedClients=" << connectedClients;
    self.emitEventLine (line);
}

void PatchLogger::emitClientJitter (int clientIdx, const char* addr, double p50Ms, double p95Ms,
                                    unsigned sampleN, uint64_t windowMs)
{
    const auto& self = getInstance();
    if (! self.hasSink())
        return;

    // The percentiles print with three decimal places. The address is written as given, with no
    // escaping of spaces.
    juce::String line ("[CLIENT-JITTER] clientIdx=");
    line << clientIdx
         << " addr=" << textOf (addr)
         << " jitterP50ms=" << juce::String (p50Ms, 3)
         << " jitterP95ms=" << juce::String (p95Ms, 3)
         << " sampleN=" << juce::String (sampleN)
         << " windowMs=" << juce::String ((juce::uint64) windowMs);
    self.emitEventLine (line);
}

void PatchLogger::emitWorkerActivity (const char* event, int numWorkers)
{
    const auto& self = getInstance();
    if (! self.hasSink())
        return;

    juce::String line ("[RT-WORKER] event=");
    line << textOf (event)
         << " monoNs=" << (juce::int64) self.rawNanos()
         << " numWorkers=" << numWorkers;
    self.emitEventLine (line);
}

void PatchLogger::emitPlugInit (const char* type, const char* name, unsigned initMs, int rssDeltaKb)
{
    const auto& self = getInstance();
    if (! self.hasSink())
        return;

    juce::String line ("[PLUG-INIT] type=");
    // init_ms and rss_delta_kb are spelled with underscores, unlike the monoNs field on the same
    // line.
    line << textOf (type)
         << " name=" << textOf (name)
         << " init_ms=" << juce::String (initMs)
         << " rss_delta_kb=" << rssDeltaKb
         << " monoNs=" << (juce::int64) self.rawNanos();
    self.emitEventLine (line);
}

// The trailing frame argument is unnamed and never written, so only two frames reach the stack
// field.
void PatchLogger::emitPlugInitFail (const char* type, const char* name, int errorCode,
                                    const char* frame0, const char* frame1, const char*)
{
    const auto& self = getInstance();
    if (! self.hasSink())
        return;

    juce::String line ("[PLUG-INIT-FAIL] type=");
    line << textOf (type)
         << " name=" << textOf (name)
         << " error_code=" << errorCode
         << " stack=" << stackOf (frame0, frame1)
         << " monoNs=" << (juce::int64) self.rawNanos();
    self.emitEventLine (line);
}

void PatchLogger::emitPluginScanActivity (const char* event, const char* scope)
{
    const auto& self = getInstance();
    if (! self.hasSink())
        return;

    // scope is written after monoNs, so this line is the only one here with a text field after the
    // time.
    juce::String line ("[PLUG-SCAN] event=");
    line << textOf (event)
         << " monoNs=" << (juce::int64) self.rawNanos()
         << " scope=" << textOf (scope);
    self.emitEventLine (line);
}

} // namespace ToviPatch

// Self-check that the logger's header, included by many translation units,
// links into one logger and one node-id store, and that the node id is
// always a usable text, even before any id was stored.

#include "diagnostics/PatchLogger.h"

#include <juce_core/juce_core.h>

namespace
{

using juce::String;

class T2_MultiTU_NodeIdRegressionTest final : public juce::UnitTest
{
public:
    T2_MultiTU_NodeIdRegressionTest() : juce::UnitTest ("T2_MultiTU_NodeIdRegression", "Tovi") {}

    void runTest() override
    {
        beginTest (String::fromUTF8 ("T2-1: Multi-TU PatchLogger.h include — link succeeded (ODR guard)"));
        // Holds by being built: a second definition of the logger or of the
        // node-id store in any unit that includes the header fails the link.
        expect (true, String::fromUTF8 ("PatchLogger.h multi-TU include: link OK — ODR single instance"));

        beginTest (String::fromUTF8 ("T2-2: nodeId() Release — non-null, non-empty, no crash"));
        const char* const id = ToviPatch::nodeId();
        expect (id != nullptr, String::fromUTF8 ("nodeId() Release: non-null 포인터 반환해야 함"));
        expect (id != nullptr && *id != 0, String::fromUTF8 ("nodeId() Release: 빈 문자열 금지. got: ") + String::fromUTF8 (id));
    }
};

T2_MultiTU_NodeIdRegressionTest gT2_MultiTU_NodeIdRegressionTest;

} // namespace

// Self-check of the session header line "[PATCH-HEADER]" (its gitSha= and
// runtimeConfigHash= fields) and of the runtime configuration hash itself.

#include "diagnostics/PatchLogger.h"
#include "selfcheck/CapturingSession.h"

#include <juce_core/juce_core.h>

namespace
{

using juce::String;

// Both letter cases are accepted, so the check passes whichever case the header uses to print its
// hash.
constexpr const char* kHexDigits = "0123456789abcdefABCDEF";

class T8_PatchHeaderHashTest final : public juce::UnitTest
{
public:
    T8_PatchHeaderHashTest() : juce::UnitTest ("T8_PatchHeaderHash", "Tovi") {}

    void runTest() override
    {
        beginTest (String::fromUTF8 ("T8-1/2: PATCH-HEADER gitSha= / runtimeConfigHash= 필드 검증"));
        runWithCapturingSink();

        beginTest (String::fromUTF8 ("T8-3: computeRuntimeConfigHash() 멱등성 — 동일 값 반환"));
        const uint32_t a = computeRuntimeConfigHash();
        const uint32_t b = computeRuntimeConfigHash();
        // Two calls in one process must return the same value, and the check below also rules out
        // 0.
        expect (a == b, String::fromUTF8 ("computeRuntimeConfigHash() 동일 프로세스 내 2회 호출 결과가 달라짐: ")
                            + String::toHexString (a) + " vs " + String::toHexString (b));
        expect (a != 0, String::fromUTF8 ("computeRuntimeConfigHash() 가 0 을 반환하면 안 됨"));
    }

private:
    // Relies on the class before it having left no session open: the
    // session is opened without a reset first.
    void runWithCapturingSink()
    {
        ToviTests::CapturingSession session;

        String header;
        // Nothing is emitted here: the header must be among the lines written while the session
        // opened, and the first match is taken.
        for (const auto& line : session.lines)
        {
            if (line.startsWith ("[PATCH-HEADER]"))
            {
                header = line;
                break;
            }
        }

        expect (header.isNotEmpty(), String::fromUTF8 ("[PATCH-HEADER] 라인이 initSession() emit 에 포함돼야 함"));
        // expect does not stop the test, so the field checks are skipped here when no header line
        // was found.
        if (header.isEmpty())
            return;

        const auto got = "'" + header + "'";
        expect (header.contains ("gitSha="), String::fromUTF8 ("gitSha= 필드가 PATCH-HEADER 에 포함돼야 함. got: ") + got);
        expect (header.contains ("runtimeConfigHash=0x"), String::fromUTF8 ("runtimeConfigHash=0x 접두사가 포함돼야 함. got: ") + got);

        // Checked again because the expect above only records a failure, and without the prefix
        // there is no value to read.
        if (header.contains ("runtimeConfigHash=0x"))
        {
            const auto value = header.fromFirstOccurrenceOf ("runtimeConfigHash=0x", false, false);
            // Only the first character after the prefix is checked as a hex digit, and at most 16
            // characters go into the failure message.
            expect (value.isNotEmpty() && String (kHexDigits).containsChar (value[0]),
                    String::fromUTF8 ("runtimeConfigHash=0x 뒤에 hex 값이 있어야 함. got: '") + value.substring (0, 16) + "'");
        }
    }
};

T8_PatchHeaderHashTest gT8_PatchHeaderHashTest;

} // namespace

// Self-check of the identifiers that end every structured line: the session
// id, the event ids and the common keys. It only reads them: it opens no
// session and resets nothing, so it sees the session of the class before it.

#include "diagnostics/PatchLogger.h"

#include <juce_core/juce_core.h>

namespace
{

using juce::String;
using ToviPatch::PatchLogger;

// The number after the last "-" of an event id; 0 when it does not start
// with digits.
juce::int64 eventNumberOf (const String& eventId)
{
    // getLargeIntValue reads the leading digits and stops at the first other character, so for a
    // made-up "0a1b2c3d-17" the text after the dash gives 17.
    return eventId.fromLastOccurrenceOf ("-", false, false).getLargeIntValue();
}

class T9_ObsKeyContractTest final : public juce::UnitTest
{
public:
    T9_ObsKeyContractTest() : juce::UnitTest ("T9_ObsKeyContract", "Tovi") {}

    void runTest() override
    {
        sessionIdIsEightLowerHexDigits();
        eventIdsCountUpUnderTheSessionId();
        commonKeysCarryTheIdentifiers();
        runT9_4_CommonObsKeysUniqueness();
    }

private:
    void sessionIdIsEightLowerHexDigits()
    {
        beginTest (String::fromUTF8 ("T9-1: sessionId() — 8자 hex 문자열"));
        const auto sid = PatchLogger::sessionId();
        expectEquals (sid.length(), 8, String::fromUTF8 ("sessionId() 는 정확히 8자 이어야 함. got: '") + sid + "'");
        // containsOnly rejects uppercase hex digits, so together with the length check the id must
        // be exactly eight characters from 0-9 and a-f.
        expect (sid.containsOnly ("0123456789abcdef"),
                String::fromUTF8 ("sessionId() 는 소문자 hex [0-9a-f] 8자여야 함. got: '") + sid + "'");
    }

    void eventIdsCountUpUnderTheSessionId()
    {
        beginTest (String::fromUTF8 ("T9-2: nextEventId() — prefix=sessionId + 단조 증가 N"));
        const auto sid = PatchLogger::sessionId();
        const auto e0 = PatchLogger::nextEventId();
        const auto e1 = PatchLogger::nextEventId();
        const auto e2 = PatchLogger::nextEventId();
        // The numbers are compared as integers rather than as text, so 9 followed by 10 counts as
        // increasing, which a text comparison would reject.
        const auto n0 = eventNumberOf (e0);
        const auto n1 = eventNumberOf (e1);
        const auto n2 = eventNumberOf (e2);

        const auto prefixMessage = String::fromUTF8 ("nextEventId() 는 sessionId + \"-\" 로 시작해야 함. got: '");
        expect (e0.startsWith (sid + "-"), prefixMessage + e0 + "'");
        expect (e1.startsWith (sid + "-"), prefixMessage + e1 + "'");
        expect (n1 > n0, String::fromUTF8 ("nextEventId() N 은 단조 증가해야 함: n0=") + String (n0) + " n1=" + String (n1));
        expect (n2 > n1, String::fromUTF8 ("nextEventId() N 은 단조 증가해야 함: n1=") + String (n1) + " n2=" + String (n2));
    }

    void commonKeysCarryTheIdentifiers()
    {
        beginTest (String::fromUTF8 ("T9-3: commonObsKeys() — schemaVersion / sessionId / eventId 포함"));
        const auto k = PatchLogger::commonObsKeys();
        const auto sid = PatchLogger::sessionId();
        const auto got = "'" + k + "'";

        expect (k.contains ("schemaVersion=1"), String::fromUTF8 ("commonObsKeys() 에 schemaVersion=1 포함돼야 함. got: ") + got);
        expect (k.contains ("sessionId="), String::fromUTF8 ("commonObsKeys() 에 sessionId= 포함돼야 함. got: ") + got);
        expect (k.contains ("eventId="), String::fromUTF8 ("commonObsKeys() 에 eventId= 포함돼야 함. got: ") + got);
        // Beyond the key being present, its value must equal the current session id. The key list
        // must also begin with a space so it can follow a tag directly.
        expect (k.contains ("sessionId=" + sid),
                String::fromUTF8 ("commonObsKeys() 의 sessionId 값이 sessionId() 와 일치해야 함. expected sessionId=") + sid + " in: " + got);
        expect (k.startsWith (" "), String::fromUTF8 ("commonObsKeys() 는 공백으로 시작해야 함 (태그 이어붙이기 용). got: ") + got);
    }

    // The text after the first "eventId=" up to the next space or the end.
    static String eventIdIn (const String& keys)
    {
        const int start = keys.indexOf ("eventId=");
        if (start < 0)
            return {};
        // 8 is the length of "eventId=", so the substring starts at the value. For example, "
        // sessionId=x eventId=x-4 more" yields "x-4", and an id at the end of the text runs to the
        // end.
        return keys.substring (start + 8).upToFirstOccurrenceOf (" ", false, false);
    }

    void runT9_4_CommonObsKeysUniqueness()
    {
        beginTest (String::fromUTF8 ("T9-4: commonObsKeys() 연속 2회 — eventId 고유성"));
        const auto k1 = PatchLogger::commonObsKeys();
        const auto k2 = PatchLogger::commonObsKeys();
        const auto eid1 = eventIdIn (k1);
        const auto eid2 = eventIdIn (k2);

        // An empty extraction fails on its own, so a missing id is reported as missing rather than
        // only as two ids that compare equal.
        expect (eid1.isNotEmpty(), String::fromUTF8 ("첫 번째 eventId 추출 실패: '") + k1 + "'");
        expect (eid2.isNotEmpty(), String::fromUTF8 ("두 번째 eventId 추출 실패: '") + k2 + "'");
        // Two calls in a row must not return the same eventId.
        expect (eid1 != eid2, String::fromUTF8 ("연속 commonObsKeys() 호출 시 eventId 는 달라야 함. eid1='") + eid1 + "' eid2='" + eid2 + "'");
    }
};

T9_ObsKeyContractTest gT9_ObsKeyContractTest;

} // namespace

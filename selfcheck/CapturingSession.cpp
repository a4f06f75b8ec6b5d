/*
 * Wires the logger's sink to this object's list in the constructor, and clears the logger in the
 * destructor.
 */
#include "selfcheck/CapturingSession.h"

#include "diagnostics/PatchLogger.h"

namespace ToviTests
{

CapturingSession::CapturingSession (const char* buildTime)
{
    // The sink captures this, so it stays valid only while this object lives.
    ToviPatch::PatchLogger::initSession ("local", "TestApp", "1.0", buildTime,
                                         [this] (const juce::String& line) { lines.add (line); });
}

CapturingSession::~CapturingSession()
{
    ToviPatch::PatchLogger::resetForTestingOnly();
}

} // namespace ToviTests

#pragma once

#include <juce_core/juce_core.h>

namespace ToviTests
{

// A session of the structured event logger whose sink keeps a copy of every
// line it is handed, for the self-checks of the logger's lines. Opening it
// hands the session header to the list first. Closing it (also when a check
// throws) resets the logger, so that the next self-check finds no session
// open and no sink that points into a list that is gone.
//
// The self-check thread only; the logger calls the sink synchronously on the
// emitting thread, so the list needs no lock.
class CapturingSession
{
public:
    // The build time that the capturing self-checks pass when opening a session.
    static constexpr const char* kDefaultBuildTime = "20260427-000000";

    explicit CapturingSession (const char* buildTime = kDefaultBuildTime);
    ~CapturingSession();

    CapturingSession (const CapturingSession&) = delete;
    CapturingSession& operator= (const CapturingSession&) = delete;

    juce::StringArray lines;
};

} // namespace ToviTests

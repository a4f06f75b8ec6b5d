#pragma once

namespace ToviTests
{

// Runs every self-check registered with JUCE's unit-test registry once, in
// registration order, writes the summary line to standard output and returns
// the number of failed checks. The runner's own lines go to the framework
// logger (standard error when none is set). Message thread, before the event
// loop runs; a check that hangs holds the run.
int runAllTests();

// The process exit status for a number of failed checks. The system keeps
// only the low eight bits of a status, so 256 failures would read as
// success: the count is capped at 255.
int exitStatusFor (int failedChecks) noexcept;

} // namespace ToviTests

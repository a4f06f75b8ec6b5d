#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// The identity of this build as the diagnostic lines print it. These are
// fixed texts of the build, not values read from the source tree or the
// machine, so that lines from different hosts of one release compare equal.
namespace ToviPatch
{

inline constexpr const char* kBuildShaHex = "cafebabe";
inline constexpr const char* kGitSha = "unknown";

// The runtime configuration hash of the session header. The configuration
// that this release ships is fixed, so the hash is a constant of the build;
// never 0, the same on every call.
constexpr uint32_t computeRuntimeConfigHash() noexcept { return 0x9488fd1au; }

// The build tag of the session header from the compiler's __DATE__ text
// ("Jun 18 2026", "Jun  8 2026") and __TIME__ text ("12:19:02"):
// "20260618-121902". Texts of any other shape give a tag of whatever their
// characters at those positions hold (month 00 and day 00 when unreadable);
// null texts count as empty.
juce::String buildTagFrom (const char* buildDate, const char* buildTime);

} // namespace ToviPatch

// The runtime configuration hash under the name the server core and the
// self-checks use.
using ToviPatch::computeRuntimeConfigHash;

#pragma once

#include <cstdint>

// What this build of the server says about itself: in the start-up banner,
// the "[BUILD]" line, the diagnostics session and the application version.
namespace tovi
{

// The application's name, also the window's title.
inline constexpr const char* kApplicationName = "Tovi Server";
inline constexpr const char* kServerVersion = "1.2.3.2";
inline constexpr const char* kServerRole = "server";
inline constexpr uint32_t kServerSchemaVersion = 1;
inline constexpr uint32_t kServerCapabilities = 0x00000003;
inline constexpr uint32_t kServerBuildSha = 0xCAFEBABE;

// The compiler's date and time of this build ("Jun 18 2026", "12:19:02").
const char* serverBuildDate() noexcept;
const char* serverBuildTime() noexcept;

} // namespace tovi

/*
 * Formats a single banner line from the server's identity constants and the wire header size, and
 * prints it to standard output at most once per process.
 */
#include "server/StartupBanner.h"

#include "net/AudioPacket.h"
#include "server/ServerIdentity.h"

#include <cstdio>

namespace tovi
{

std::atomic<bool> g_startupBannerEmittedServer { false };

std::string startupBannerLine()
{
    // snprintf cuts off output longer than these 160 bytes, including the line feed.
    char line[160];
    std::snprintf (line, sizeof (line),
                   "[STARTUP-BANNER] role=%s schema=%u caps=0x%08x buildSha=0x%08x wireHdr=%u\n",
                   kServerRole,
                   static_cast<unsigned> (kServerSchemaVersion),
                   static_cast<unsigned> (kServerCapabilities),
                   static_cast<unsigned> (kServerBuildSha),
                   static_cast<unsigned> (ToviNet::kNetWireHeaderSize));
    return line;
}

bool printStartupBannerOnce()
{
    bool expected = false;
    // Only the first caller can change false to true; any concurrent or later caller returns false
    // without printing.
    if (! g_startupBannerEmittedServer.compare_exchange_strong (expected, true))
        return false;

    std::fputs (startupBannerLine().c_str(), stdout);
    std::fflush (stdout);
    return true;
}

} // namespace tovi

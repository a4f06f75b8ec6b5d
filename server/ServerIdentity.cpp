/*
 * Returns the build's compile date and time from the standard __DATE__ and __TIME__ macros.
 */
#include "server/ServerIdentity.h"

namespace tovi
{

const char* serverBuildDate() noexcept
{
    return __DATE__;
}

const char* serverBuildTime() noexcept
{
    return __TIME__;
}

} // namespace tovi

/*
 * Holds one descriptor open on /dev/null. restore reopens it only when none is held, and release
 * closes it.
 */
#include "platform/DescriptorReserve.h"

#include <fcntl.h>
#include <unistd.h>

namespace tovi::platform
{

DescriptorReserve::DescriptorReserve() noexcept
{
    restore();
}

DescriptorReserve::~DescriptorReserve()
{
    release();
}

void DescriptorReserve::release() noexcept
{
    if (descriptor_ >= 0)
        ::close (descriptor_);

    descriptor_ = -1;
}

void DescriptorReserve::restore() noexcept
{
    // If open fails, descriptor_ stays -1, and the next restore tries again.
    if (descriptor_ < 0)
        descriptor_ = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace tovi::platform

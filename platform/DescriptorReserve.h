#pragma once

namespace tovi::platform
{

// One file descriptor held back (open on /dev/null) for the moment the
// process has no other left: released, it lets a log line be written about
// that very state, then it is taken again.
//
// Threads: one owner thread calls everything.
class DescriptorReserve
{
public:
    DescriptorReserve() noexcept;
    ~DescriptorReserve();

    DescriptorReserve (const DescriptorReserve&) = delete;
    DescriptorReserve& operator= (const DescriptorReserve&) = delete;

    // Runs work with the reserve released, then takes it again (when a
    // descriptor is free by then).
    template <typename Work>
    void whileReleased (Work&& work)
    {
        release();
        work();
        restore();
    }

private:
    void release() noexcept;
    void restore() noexcept;

    int descriptor_ = -1;
};

} // namespace tovi::platform

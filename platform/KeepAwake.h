#pragma once

namespace tovi::platform
{

// Stand-in for the power assertion that keeps the machine from idle sleep
// while the server object exists. Linux servers have no such assertion to
// take, so it is held by nobody and reports itself inactive.
class KeepAwake
{
public:
    KeepAwake() = default;
    KeepAwake (const KeepAwake&) = delete;
    KeepAwake& operator= (const KeepAwake&) = delete;

    bool isActive() const noexcept { return false; }
};

} // namespace tovi::platform

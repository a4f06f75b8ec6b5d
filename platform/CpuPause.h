#pragma once

namespace tovi::platform
{

// The processor's hint that the caller spins on a value another core will
// change: it saves power and lets a sibling hyper-thread run.
inline void cpuPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile ("yield");
#endif
}

} // namespace tovi::platform

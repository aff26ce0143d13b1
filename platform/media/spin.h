#pragma once
// A short busy wait for a value that another thread is about to change. Handing one picture at a
// time between threads, a wake-up through the kernel costs more than a small picture takes to
// convert, so a waiter first watches for a while.
#include <atomic>
#include <chrono>

namespace ql::media {

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Returns once value differs from seen, or after most.
template <class T>
void spinWhileEqual(const std::atomic<T>& value, T seen, std::chrono::microseconds most)
{
    const auto until = std::chrono::steady_clock::now() + most;
    while (value.load(std::memory_order_acquire) == seen) {
        for (int i = 0; i < 64; ++i)
            cpuRelax();
        if (std::chrono::steady_clock::now() > until)
            return;
    }
}

} // namespace ql::media

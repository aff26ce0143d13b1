/*
 * Derives every clock from std::chrono::steady_clock, so readings never jump when the wall clock
 * changes. tickCountMs keeps the low 32 bits of the millisecond count and wraps about every 49.7
 * days.
 */
#include "platform/kernel/clock.h"

#include <chrono>
#include <thread>

namespace ql {

uint64_t monotonicMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t tickCountMs() { return static_cast<uint32_t>(monotonicMs()); }

double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace ql

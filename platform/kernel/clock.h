#pragma once
// Monotonic clocks for timing and pacing (never wall-clock time).
#include <cstdint>

#include "platform/base/export.h"

namespace ql {
// Milliseconds since an arbitrary start, wrapping at 2^32 like the multimedia timer.
QLP_API uint32_t tickCountMs();
// Milliseconds since an arbitrary start, 64-bit.
QLP_API uint64_t monotonicMs();
// Seconds with sub-millisecond resolution, for rate computations.
QLP_API double monotonicSeconds();
QLP_API void sleepMs(uint32_t ms);
} // namespace ql

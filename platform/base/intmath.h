#pragma once
// Integer helpers shared by the time lines (file groups, time-code fields, carried time parts) and
// by every conversion of numbers that come from files or callers (frame numbers, durations,
// rates), where a product or a sum may leave the type.
#include <concepts>
#include <cstdint>
#include <limits>

namespace ql {

// a / b rounded toward minus infinity (C++ division truncates toward zero).
constexpr int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// a * b and a + b into *out when they fit in T; false (and *out unspecified) when they do not.
template <std::integral T>
constexpr bool checkedMul(T a, T b, T* out)
{
    return !__builtin_mul_overflow(a, b, out);
}

template <std::integral T>
constexpr bool checkedAdd(T a, T b, T* out)
{
    return !__builtin_add_overflow(a, b, out);
}

// a * b and a + b held at the ends of the 64-bit range instead of wrapping.
constexpr int64_t saturatingMul(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (checkedMul(a, b, &r))
        return r;
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

constexpr int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (checkedAdd(a, b, &r))
        return r;
    return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// The longest recording a file may describe, in 100-ns units (about 14,600 years): every time
// derived from a length up to this stays inside 64 bits, also after a trip through seconds as a
// double and back.
constexpr int64_t kMaxMediaLength = int64_t{1} << 62;

// value truncated toward zero to an int64_t, held at the ends of the range; NaN gives 0. (A cast
// of a value outside the range is undefined.)
constexpr int64_t saturatingInt64(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 9223372036854775808.0) // 2^63
        return std::numeric_limits<int64_t>::max();
    if (value < -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

} // namespace ql

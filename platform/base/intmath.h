#pragma once
// Integer helpers shared by the time lines (file groups, time-code fields, carried time parts).
#include <cstdint>

namespace ql {

// a / b rounded toward minus infinity (C++ division truncates toward zero).
constexpr int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace ql

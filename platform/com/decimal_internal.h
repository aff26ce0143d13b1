#pragma once
// DECIMAL arithmetic needed by the coercions: exact digits in, rounding half to even out.
// Internal to the object layer.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/variant.h"

namespace ql::detail {

struct DecValue {
    unsigned __int128 mantissa = 0; // below 2^96
    int scale = 0;                  // 0..28
    bool negative = false;
};

// false for an invalid DECIMAL (scale above 28).
bool decUnpack(const DECIMAL& d, DecValue* out);
DECIMAL decPack(const DecValue& v);

// value = digits x 10^exponent, digits decimal without sign. Digits beyond what fits are rounded
// away half to even; false when the whole part does not fit (overflow).
bool decFromDigits(bool negative, std::string_view digits, int64_t exponent, DecValue* out);
DecValue decFromInt(int64_t value);
// Keeps 15 significant digits; false for NaN, infinities and values out of range.
bool decFromDouble(double value, DecValue* out);

// Plain decimal text without exponent or trailing fraction zeros ("-1.5", "0").
std::string decToString(const DecValue& v);
double decToDouble(const DecValue& v);
// Rounded half to even; false when it does not fit in 64 bits.
bool decToInt(const DecValue& v, int64_t* out);

} // namespace ql::detail

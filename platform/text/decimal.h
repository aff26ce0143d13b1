#pragma once
// Scaled decimal: value = mantissa x 10^-scale, mantissa below 2^96, scale 0..28. Time arithmetic
// runs on it so that 4.35 s stays 4.35 s; the automation DECIMAL packs the same value.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace ql {

enum class DecimalStatus { Ok, Overflow, DivideByZero, Invalid };

class QLP_API Decimal {
public:
    using Mantissa = unsigned __int128;
    static constexpr int kMaxScale = 28;
    static constexpr Mantissa kMaxMantissa = (Mantissa(1) << 96) - 1;

    Decimal() = default;

    static Decimal fromInt(int64_t value);
    // Invalid when mantissa or scale are out of range.
    static DecimalStatus fromParts(Mantissa mantissa, int scale, bool negative, Decimal* out);
    // value = digits x 10^exponent, digits without sign. Digits beyond what fits are rounded away
    // half to even; Overflow when the whole part does not fit.
    static DecimalStatus fromDigits(bool negative, std::string_view digits, int64_t exponent, Decimal* out);
    // Keeps 15 significant digits; Invalid for NaN and infinities, Overflow beyond the range.
    static DecimalStatus fromDouble(double value, Decimal* out);

    Mantissa mantissa() const { return mantissa_; }
    int scale() const { return scale_; }
    bool negative() const { return negative_; }
    bool isZero() const { return mantissa_ == 0; }

    // Results carry up to 28 significant digits, rounded half to even.
    static DecimalStatus add(const Decimal& a, const Decimal& b, Decimal* out);
    static DecimalStatus subtract(const Decimal& a, const Decimal& b, Decimal* out);
    static DecimalStatus multiply(const Decimal& a, const Decimal& b, Decimal* out);
    static DecimalStatus divide(const Decimal& a, const Decimal& b, Decimal* out);
    // a - b x floor(a / b), each step in decimal.
    static DecimalStatus mod(const Decimal& a, const Decimal& b, Decimal* out);
    // Largest integer not above the value.
    Decimal floor() const;

    // -1, 0, 1; equal values compare equal whatever their scales.
    static int compare(const Decimal& a, const Decimal& b);
    friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
    friend bool operator<(const Decimal& a, const Decimal& b) { return compare(a, b) < 0; }
    friend bool operator<=(const Decimal& a, const Decimal& b) { return compare(a, b) <= 0; }
    friend bool operator>(const Decimal& a, const Decimal& b) { return compare(a, b) > 0; }
    friend bool operator>=(const Decimal& a, const Decimal& b) { return compare(a, b) >= 0; }

    double toDouble() const;
    // Rounded half to even; Overflow when the value does not fit.
    DecimalStatus toInt32(int32_t* out) const;
    DecimalStatus toInt64(int64_t* out) const;
    // Plain text without exponent or trailing fraction zeros ("-1.5", "0").
    std::string toString() const;

private:
    Mantissa mantissa_ = 0;
    int scale_ = 0;
    bool negative_ = false;
};

} // namespace ql

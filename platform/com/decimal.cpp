#include "platform/com/decimal_internal.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ql::detail {

namespace {

using u128 = unsigned __int128;

constexpr u128 kMaxMantissa = (u128(1) << 96) - 1;
constexpr int kMaxScale = 28;
constexpr size_t kMaxDigits = 29; // 2^96 - 1 has 29 decimal digits

u128 pow10(int n)
{
    u128 p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// The first `keep` digits as a number, rounded half to even on the digits dropped.
u128 roundDigits(std::string_view digits, size_t keep)
{
    u128 value = 0;
    for (size_t i = 0; i < keep; ++i)
        value = value * 10 + u128(digits[i] - '0');
    if (keep >= digits.size())
        return value;
    char first = digits[keep];
    bool restNonZero = digits.find_first_not_of('0', keep + 1) != std::string_view::npos;
    bool odd = (value & 1) != 0;
    if (first > '5' || (first == '5' && (restNonZero || odd)))
        ++value;
    return value;
}

std::string mantissaDigits(u128 m)
{
    if (m == 0)
        return "0";
    std::string s;
    while (m) {
        s.push_back(char('0' + int(m % 10)));
        m /= 10;
    }
    return {s.rbegin(), s.rend()};
}

} // namespace

bool decUnpack(const DECIMAL& d, DecValue* out)
{
    if (d.scale > kMaxScale)
        return false;
    out->mantissa = (u128(d.Hi32) << 64) | d.Lo64;
    out->scale = d.scale;
    out->negative = (d.sign & DECIMAL_NEG) != 0 && out->mantissa != 0;
    return true;
}

DECIMAL decPack(const DecValue& v)
{
    DECIMAL d{};
    d.scale = static_cast<uint8_t>(v.scale);
    d.sign = v.negative && v.mantissa != 0 ? DECIMAL_NEG : 0;
    d.Hi32 = static_cast<uint32_t>(v.mantissa >> 64);
    d.Lo64 = static_cast<uint64_t>(v.mantissa);
    return d;
}

bool decFromDigits(bool negative, std::string_view digits, int64_t exponent, DecValue* out)
{
    size_t lead = digits.find_first_not_of('0');
    if (lead == std::string_view::npos) {
        *out = DecValue{};
        return true;
    }
    digits.remove_prefix(lead);
    std::string whole;
    if (exponent > 0) {
        // An integer with trailing zeros: it fits or it overflows, nothing is rounded.
        if (digits.size() + uint64_t(exponent) > kMaxDigits)
            return false;
        whole.assign(digits);
        whole.append(size_t(exponent), '0');
        digits = whole;
        exponent = 0;
    }
    const int64_t scale = -exponent;
    const size_t len = digits.size();
    // Keep what the scale limit and the digit count allow, then fewer while it is too large.
    int64_t keep = int64_t(len) - std::max<int64_t>(0, scale - kMaxScale);
    keep = std::min<int64_t>(keep, int64_t(kMaxDigits));
    for (;; --keep) {
        int64_t newScale = scale - (int64_t(len) - keep);
        if (newScale < 0)
            return false;
        // keep < 0: even the first digit lies below half a unit of the last place kept.
        u128 m = keep < 0 ? 0 : roundDigits(digits, size_t(keep));
        if (m <= kMaxMantissa) {
            out->mantissa = m;
            out->scale = int(newScale);
            out->negative = negative && m != 0;
            return true;
        }
    }
}

DecValue decFromInt(int64_t value)
{
    DecValue v;
    v.negative = value < 0;
    v.mantissa = v.negative ? u128(0) - u128(value) : u128(value);
    v.mantissa &= (u128(1) << 64) - 1;
    return v;
}

bool decFromDouble(double value, DecValue* out)
{
    if (!std::isfinite(value))
        return false;
    if (value == 0) {
        *out = DecValue{};
        return true;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
    std::string_view text(buf, size_t(res.ptr - buf)); // d.dddddddddddddde+XX
    size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.')
            digits.push_back(c);
    }
    int exp10 = 0;
    std::string_view expText = text.substr(e + 1);
    if (!expText.empty() && expText.front() == '+')
        expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
    return decFromDigits(value < 0, digits, int64_t(exp10) - int64_t(digits.size() - 1), out);
}

std::string decToString(const DecValue& v)
{
    std::string digits = mantissaDigits(v.mantissa);
    if (v.scale > 0) {
        if (digits.size() <= size_t(v.scale))
            digits.insert(0, size_t(v.scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - size_t(v.scale), 1, '.');
        while (digits.back() == '0')
            digits.pop_back();
        if (digits.back() == '.')
            digits.pop_back();
    }
    if (v.negative && v.mantissa != 0)
        digits.insert(0, 1, '-');
    return digits;
}

double decToDouble(const DecValue& v)
{
    std::string text = mantissaDigits(v.mantissa) + "e-" + std::to_string(v.scale);
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return v.negative ? -d : d;
}

bool decToInt(const DecValue& v, int64_t* out)
{
    u128 divisor = pow10(v.scale);
    u128 q = v.mantissa / divisor;
    u128 r = v.mantissa % divisor;
    if (v.scale > 0) {
        u128 twice = r * 2;
        if (twice > divisor || (twice == divisor && (q & 1)))
            ++q;
    }
    constexpr u128 kMaxPositive = u128(std::numeric_limits<int64_t>::max());
    if (q > kMaxPositive + (v.negative ? 1 : 0))
        return false;
    *out = v.negative ? int64_t(0 - uint64_t(q)) : int64_t(uint64_t(q));
    return true;
}

} // namespace ql::detail

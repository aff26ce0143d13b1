/*
 * Implements the scaled decimal with exact integer arithmetic. Operands go into a 384-bit Wide and
 * are aligned to a common scale by powers of ten, then combined. normalize then finds the largest
 * scale whose mantissa fits, and dropDigits rounds the dropped digits half to even, once. Digit
 * strings and doubles pass through fromDigits and roundDigits into fromParts. Division pre-scales
 * the dividend and hands its remainder to normalize as a sticky flag; mod, floor and the
 * conversions reuse these pieces.
 */
#include "platform/text/decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace ql {

namespace {

using u128 = unsigned __int128;

constexpr size_t kMaxDigits = 29; // 2^96 - 1 has 29 decimal digits
constexpr int kMaxPow10 = 38;     // the largest power of ten held by 128 bits

// Exact for n up to 38; 10^39 no longer fits in 128 bits.
u128 pow10(int n)
{
    u128 p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// An unsigned integer wide enough for a product of two mantissas scaled by 10^57.
class Wide {
public:
    Wide() = default;
    explicit Wide(u128 v) : limbs_{uint64_t(v), uint64_t(v >> 64)} {}

    bool fitsMantissa() const
    {
        for (size_t i = 2; i < kLimbs; ++i) {
            if (limbs_[i])
                return false;
        }
        return low() <= Decimal::kMaxMantissa;
    }
    u128 low() const { return (u128(limbs_[1]) << 64) | limbs_[0]; }
    bool isZero() const
    {
        return std::all_of(limbs_.begin(), limbs_.end(), [](uint64_t l) { return l == 0; });
    }
    bool odd() const { return (limbs_[0] & 1) != 0; }

    // Carries through a 128-bit temporary; a carry out of the top limb is lost.
    void mulSmall(uint64_t m)
    {
        u128 carry = 0;
        for (auto& l : limbs_) {
            u128 t = u128(l) * m + carry;
            l = uint64_t(t);
            carry = t >> 64;
        }
    }
    // 10^19 is the largest power of ten below 2^64, so n = 45 becomes two steps of 10^19 and one
    // of 10^7.
    void mulPow10(int n)
    {
        for (; n >= 19; n -= 19)
            mulSmall(10'000'000'000'000'000'000ull);
        if (n > 0)
            mulSmall(uint64_t(pow10(n)));
    }
    // Schoolbook multiplication over 2 × 2 limbs; each row's last carry lands in limb i + 2, which
    // the next row then adds into.
    static Wide product(u128 a, u128 b)
    {
        Wide r;
        uint64_t av[2] = {uint64_t(a), uint64_t(a >> 64)};
        uint64_t bv[2] = {uint64_t(b), uint64_t(b >> 64)};
        for (int i = 0; i < 2; ++i) {
            u128 carry = 0;
            for (int j = 0; j < 2; ++j) {
                u128 t = u128(av[i]) * bv[j] + r.limbs_[size_t(i + j)] + carry;
                r.limbs_[size_t(i + j)] = uint64_t(t);
                carry = t >> 64;
            }
            r.limbs_[size_t(i + 2)] = uint64_t(carry);
        }
        return r;
    }
    void add(const Wide& o)
    {
        u128 carry = 0;
        for (size_t i = 0; i < kLimbs; ++i) {
            u128 t = u128(limbs_[i]) + o.limbs_[i] + carry;
            limbs_[i] = uint64_t(t);
            carry = t >> 64;
        }
    }
    // Requires *this >= o.
    void sub(const Wide& o)
    {
        uint64_t borrow = 0;
        for (size_t i = 0; i < kLimbs; ++i) {
            u128 t = u128(limbs_[i]) - o.limbs_[i] - borrow;
            limbs_[i] = uint64_t(t);
            // A limb that goes below zero wraps the 128-bit temporary and sets its high half,
            // which is taken as a borrow of one.
            borrow = (t >> 64) ? 1 : 0;
        }
    }
    static int compare(const Wide& a, const Wide& b)
    {
        for (size_t i = kLimbs; i-- > 0;) {
            if (a.limbs_[i] != b.limbs_[i])
                return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
        }
        return 0;
    }
    // Divides in place by a divisor below 2^127; returns the remainder. Shift and subtract is
    // plenty for numbers of a few hundred bits.
    u128 divmod(u128 divisor)
    {
        u128 rem = 0;
        for (size_t i = kLimbs; i-- > 0;) {
            uint64_t q = 0;
            for (int bit = 63; bit >= 0; --bit) {
                // rem stays below the divisor, so this shift cannot overflow while the divisor is
                // below 2^127, as 10^38 and every mantissa are.
                rem = (rem << 1) | ((limbs_[i] >> bit) & 1);
                if (rem >= divisor) {
                    rem -= divisor;
                    q |= uint64_t(1) << bit;
                }
            }
            limbs_[i] = q;
        }
        return rem;
    }

private:
    static constexpr size_t kLimbs = 6;
    std::array<uint64_t, kLimbs> limbs_{};
};

// Drops the last `n` digits, rounding half to even; `sticky` says non-zero digits were already
// dropped below them.
void dropDigits(Wide& m, int n, bool sticky)
{
    if (n <= 0) {
        return;
    }
    // All but the last dropped digit go first, at most 38 at a time, and any non-zero remainder
    // sets sticky.
    for (int k = n - 1; k > 0;) {
        int c = std::min(k, kMaxPow10);
        sticky |= m.divmod(pow10(c)) != 0;
        k -= c;
    }
    // That last digit decides: m = 125, n = 2 leaves 12 with sticky set and digit 2, giving 1; m =
    // 25, n = 1 is a tie kept even at 2, while 35 gives 4.
    u128 digit = m.divmod(10);
    if (digit > 5 || (digit == 5 && (sticky || m.odd())))
        m.add(Wide(1));
}

// The largest scale not above `scale` (and 28) whose mantissa fits, rounding what is dropped.
// `sticky`: the exact value has non-zero digits below `m`, which needs at least one digit dropped.
DecimalStatus normalize(const Wide& m, int scale, bool negative, bool sticky, Decimal* out)
{
    // A scale above 28 must lose at least its excess digits; each further pass drops one more
    // digit until the rounded mantissa fits, or would need a negative scale and overflows.
    int drop = std::max(0, scale - Decimal::kMaxScale);
    if (sticky)
        drop = std::max(drop, 1);
    for (;; ++drop) {
        if (drop > scale)
            return DecimalStatus::Overflow;
        // Each pass rounds from the unrounded m, so rounding happens once; a round-up to a
        // mantissa that no longer fits just leads to the next pass.
        Wide r = m;
        dropDigits(r, drop, sticky);
        if (r.fitsMantissa())
            return Decimal::fromParts(r.low(), scale - drop, negative && !r.isZero(), out);
    }
}

// `scale` must not be below d.scale(); 1.5 (15, scale 1) aligned to scale 3 is 1500.
Wide aligned(const Decimal& d, int scale)
{
    Wide w(d.mantissa());
    w.mulPow10(scale - d.scale());
    return w;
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
    // With keep 0 the result is 0 or 1, decided by the first digit alone.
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

Decimal Decimal::fromInt(int64_t value)
{
    Decimal d;
    d.negative_ = value < 0;
    // Negating in uint64_t keeps INT64_MIN defined: its magnitude 2^63 comes out as the unsigned
    // difference.
    d.mantissa_ = d.negative_ ? u128(0 - uint64_t(value)) : u128(uint64_t(value));
    return d;
}

DecimalStatus Decimal::fromParts(Mantissa mantissa, int scale, bool negative, Decimal* out)
{
    if (mantissa > kMaxMantissa || scale < 0 || scale > kMaxScale)
        return DecimalStatus::Invalid;
    out->mantissa_ = mantissa;
    out->scale_ = scale;
    out->negative_ = negative && mantissa != 0;
    return DecimalStatus::Ok;
}

DecimalStatus Decimal::fromDigits(bool negative, std::string_view digits, int64_t exponent, Decimal* out)
{
    // Empty or all-zero digits give positive zero whatever the exponent.
    size_t lead = digits.find_first_not_of('0');
    if (lead == std::string_view::npos) {
        *out = Decimal{};
        return DecimalStatus::Ok;
    }
    digits.remove_prefix(lead);
    std::string whole;
    if (exponent > 0) {
        // An integer with trailing zeros: it fits or it overflows, nothing is rounded.
        if (digits.size() + uint64_t(exponent) > kMaxDigits)
            return DecimalStatus::Overflow;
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
        // Each digit fewer lowers the scale by one: "123456" at exponent -30 starts at keep 4 and
        // scale 28, and roundDigits gives 1235, so 1.23456e-25 becomes 1.235e-25.
        int64_t newScale = scale - (int64_t(len) - keep);
        if (newScale < 0)
            return DecimalStatus::Overflow;
        // keep < 0: even the first digit lies below half a unit of the last place kept.
        u128 m = keep < 0 ? 0 : roundDigits(digits, size_t(keep));
        if (m <= kMaxMantissa)
            return fromParts(m, int(newScale), negative, out);
    }
}

DecimalStatus Decimal::fromDouble(double value, Decimal* out)
{
    if (!std::isfinite(value))
        return DecimalStatus::Invalid;
    if (value == 0) {
        *out = Decimal{};
        return DecimalStatus::Ok;
    }
    char buf[64];
    // 14 digits after the point give 15 significant digits; to_chars ignores the C locale, so the
    // point is always '.'.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
    std::string_view text(buf, size_t(res.ptr - buf)); // d.dddddddddddddde+XX
    size_t e = text.find('e');
    std::string digits;
    // Trailing zeros stay, so 4.35 arrives as 435000000000000 at exponent -14, scale 14.
    for (char c : text.substr(0, e)) {
        if (c != '.')
            digits.push_back(c);
    }
    int exp10 = 0;
    std::string_view expText = text.substr(e + 1);
    if (!expText.empty() && expText.front() == '+')
        expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
    // The last of the 15 digits sits 14 places below the first.
    return fromDigits(value < 0, digits, int64_t(exp10) - int64_t(digits.size() - 1), out);
}

DecimalStatus Decimal::add(const Decimal& a, const Decimal& b, Decimal* out)
{
    int scale = std::max(a.scale_, b.scale_);
    Wide x = aligned(a, scale);
    Wide y = aligned(b, scale);
    bool negative = a.negative_;
    // Opposite signs subtract the smaller magnitude from the larger and take its sign; equal
    // magnitudes give zero, which normalize stores as positive.
    if (a.negative_ == b.negative_) {
        x.add(y);
    } else if (Wide::compare(x, y) >= 0) {
        x.sub(y);
    } else {
        y.sub(x);
        x = y;
        negative = b.negative_;
    }
    // The scale is at most 28 here, so digits are dropped only when the magnitude passes 2^96 - 1,
    // and at scale 0 that is Overflow.
    return normalize(x, scale, negative, false, out);
}

DecimalStatus Decimal::subtract(const Decimal& a, const Decimal& b, Decimal* out)
{
    Decimal negated = b;
    negated.negative_ = !b.negative_ && b.mantissa_ != 0;
    return add(a, negated, out);
}

DecimalStatus Decimal::multiply(const Decimal& a, const Decimal& b, Decimal* out)
{
    // The exact product of the mantissas, below 2^192, at a scale of up to 56.
    return normalize(Wide::product(a.mantissa_, b.mantissa_), a.scale_ + b.scale_,
                     a.negative_ != b.negative_, false, out);
}

DecimalStatus Decimal::divide(const Decimal& a, const Decimal& b, Decimal* out)
{
    if (b.mantissa_ == 0)
        return DecimalStatus::DivideByZero;
    if (a.mantissa_ == 0) {
        *out = Decimal{};
        return DecimalStatus::Ok;
    }
    // Scale the dividend so that the quotient carries 29 fraction digits: normalize then rounds
    // away at least one of them, which makes the remainder's sticky digit count.
    const int extra = kMaxScale + 1 - (a.scale_ - b.scale_);
    // The quotient am × 10^extra / bm read at scale 29 is a / b; with both scales in 0..28, extra
    // lies between 1 and 57.
    Wide q(a.mantissa_);
    q.mulPow10(extra);
    // A non-zero remainder marks digits below the integer quotient, so a trailing 5 is not taken
    // for a tie.
    bool sticky = q.divmod(b.mantissa_) != 0;
    Decimal r;
    DecimalStatus st = normalize(q, kMaxScale + 1, a.negative_ != b.negative_, sticky, &r);
    if (st != DecimalStatus::Ok)
        return st;
    // Exact quotients lose their padding zeros (1 / 4 = 0.25).
    while (r.scale_ > 0 && r.mantissa_ % 10 == 0) {
        // A quotient that rounded to zero ends at scale 0.
        r.mantissa_ /= 10;
        --r.scale_;
    }
    *out = r;
    return DecimalStatus::Ok;
}

Decimal Decimal::floor() const
{
    if (scale_ == 0)
        return *this;
    u128 divisor = pow10(scale_);
    Decimal r;
    // A negative value with a fraction moves one away from zero: -1.5 (15, scale 1) gives -2, 1.5
    // gives 1; the result's scale is always 0.
    r.mantissa_ = mantissa_ / divisor;
    if (negative_ && mantissa_ % divisor != 0)
        ++r.mantissa_;
    r.negative_ = negative_ && r.mantissa_ != 0;
    return r;
}

DecimalStatus Decimal::mod(const Decimal& a, const Decimal& b, Decimal* out)
{
    Decimal q;
    DecimalStatus st = divide(a, b, &q);
    if (st != DecimalStatus::Ok)
        return st;
    Decimal whole;
    // With exact steps the result takes b's sign: -7 mod 3 floors -2.33 to -3, whole is -9, and -7
    // - (-9) = 2.
    if ((st = multiply(b, q.floor(), &whole)) != DecimalStatus::Ok)
        return st;
    return subtract(a, whole, out);
}

int Decimal::compare(const Decimal& a, const Decimal& b)
{
    // A zero counts as non-negative whatever its flag.
    bool an = a.negative_ && a.mantissa_ != 0;
    bool bn = b.negative_ && b.mantissa_ != 0;
    if (an != bn)
        return an ? -1 : 1;
    int scale = std::max(a.scale_, b.scale_);
    // 1.5 and 1.50 both align to 150 and compare equal; for two negatives the order of the
    // magnitudes is reversed.
    int c = Wide::compare(aligned(a, scale), aligned(b, scale));
    return an ? -c : c;
}

double Decimal::toDouble() const
{
    // Text such as "435e-2" lets from_chars round the exact decimal to the nearest double without
    // the C locale.
    std::string text = mantissaDigits(mantissa_) + "e-" + std::to_string(scale_);
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return negative_ ? -d : d;
}

DecimalStatus Decimal::toInt64(int64_t* out) const
{
    Wide m(mantissa_);
    // Half to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2.
    dropDigits(m, scale_, false);
    constexpr u128 kMaxPositive = u128(std::numeric_limits<int64_t>::max());
    u128 q = m.low();
    // A negative value may reach 2^63, the magnitude of INT64_MIN.
    if (q > kMaxPositive + (negative_ ? 1 : 0))
        return DecimalStatus::Overflow;
    *out = negative_ ? int64_t(0 - uint64_t(q)) : int64_t(uint64_t(q));
    return DecimalStatus::Ok;
}

DecimalStatus Decimal::toInt32(int32_t* out) const
{
    int64_t v = 0;
    if (toInt64(&v) != DecimalStatus::Ok || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return DecimalStatus::Overflow;
    *out = int32_t(v);
    return DecimalStatus::Ok;
}

std::string Decimal::toString() const
{
    std::string digits = mantissaDigits(mantissa_);
    if (scale_ > 0) {
        // Pads so that a digit precedes the point: 5 at scale 3 becomes "0005", then "0.005".
        if (digits.size() <= size_t(scale_))
            digits.insert(0, size_t(scale_) + 1 - digits.size(), '0');
        digits.insert(digits.size() - size_t(scale_), 1, '.');
        // The point stops the stripping: "1.500" gives "1.5", and "0.00" gives "0".
        while (digits.back() == '0')
            digits.pop_back();
        if (digits.back() == '.')
            digits.pop_back();
    }
    if (negative_ && mantissa_ != 0)
        digits.insert(0, 1, '-');
    return digits;
}

} // namespace ql

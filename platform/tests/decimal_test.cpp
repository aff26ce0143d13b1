/*
 * Checks the ql::Decimal fixed-point type against hand-written expected strings and against an
 * exact unsigned 128-bit reference. The dec, fromDouble, mul, div and mod helpers build or combine
 * values and only record a failed expectation when a call does not return Ok, so table and loop
 * tests keep running. As seen through fromParts, mantissa and scale, a value is a mantissa of at
 * most kMaxMantissa with a decimal scale of at most 28. Results round half to even at the last
 * digit kept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "platform/text/decimal.h"

namespace {

using ql::Decimal;
using ql::DecimalStatus;
using u128 = unsigned __int128;

// Splits plain decimal text into a sign, a digit string and a power-of-ten exponent: each digit
// after a point lowers the exponent by one, so "-12.50" becomes negative, digits "1250", exponent
// -2. Points are skipped and every other character goes into the digit string for fromDigits to
// judge.
Decimal dec(const char* text)
{
    std::string digits;
    int64_t exponent = 0;
    bool negative = *text == '-';
    bool fraction = false;
    for (const char* p = text + (negative ? 1 : 0); *p; ++p) {
        if (*p == '.') {
            fraction = true;
            continue;
        }
        digits.push_back(*p);
        if (fraction)
            --exponent;
    }
    Decimal d;
    // A status other than Ok is logged together with the input text, and d is returned whatever
    // fromDigits left in it.
    EXPECT_EQ(Decimal::fromDigits(negative, digits, exponent, &d), DecimalStatus::Ok) << text;
    return d;
}

Decimal fromDouble(double v)
{
    Decimal d;
    EXPECT_EQ(Decimal::fromDouble(v, &d), DecimalStatus::Ok) << v;
    return d;
}

Decimal mul(const Decimal& a, const Decimal& b)
{
    Decimal r;
    EXPECT_EQ(Decimal::multiply(a, b, &r), DecimalStatus::Ok);
    return r;
}

Decimal div(const Decimal& a, const Decimal& b)
{
    Decimal r;
    EXPECT_EQ(Decimal::divide(a, b, &r), DecimalStatus::Ok);
    return r;
}

Decimal mod(const Decimal& a, const Decimal& b)
{
    Decimal r;
    EXPECT_EQ(Decimal::mod(a, b, &r), DecimalStatus::Ok);
    return r;
}

TEST(DecimalTest, TimeFromADoubleKeepsItsDecimalDigits)
{
    // The double 4.35 lies just below 4.35; 15 significant digits bring it back.
    Decimal ms = mod(mul(fromDouble(4.35), Decimal::fromInt(1000)), Decimal::fromInt(1000));
    EXPECT_EQ(ms.toString(), "350");
    EXPECT_EQ(ms.floor(), Decimal::fromInt(350));

    // 3723.4567 seconds is 1 h 2 min 3.4567 s, and each floor below pulls out one field: 3723.4567
    // / 60 = 62.0576..., mod 60 is 2.0576..., floor 2; times 1000 is 3723456.7, mod 1000 is 456.7,
    // floor 456; times 10^6 is 3723456700, mod 1000 is 700.
    Decimal s = fromDouble(3723.4567);
    const Decimal k60 = Decimal::fromInt(60);
    EXPECT_EQ(div(s, Decimal::fromInt(3600)).floor(), Decimal::fromInt(1));
    EXPECT_EQ(mod(div(s, k60), k60).floor(), Decimal::fromInt(2));
    EXPECT_EQ(mod(s, k60).floor(), Decimal::fromInt(3));
    EXPECT_EQ(mod(mul(s, Decimal::fromInt(1000)), Decimal::fromInt(1000)).floor(), Decimal::fromInt(456));
    EXPECT_EQ(mod(mul(s, Decimal::fromInt(1000000)), Decimal::fromInt(1000)).floor(), Decimal::fromInt(700));
}

TEST(DecimalTest, ArithmeticTable)
{
    // result is the expected toString text. The 1e20 / 3 row keeps only 9 fraction digits because
    // the whole mantissa is limited to 29 digits. The '%' rows expect the divisor's sign, as
    // floored modulo gives: -7.5 % 2 is -7.5 - 2 * floor(-3.75) = 0.5.
    struct Case {
        const char* a;
        char op;
        const char* b;
        const char* result;
    } cases[] = {
        {"1", '/', "3", "0.3333333333333333333333333333"},
        {"2", '/', "3", "0.6666666666666666666666666667"},
        {"1", '/', "4", "0.25"},
        {"10", '/', "4", "2.5"},
        {"-7", '/', "2", "-3.5"},
        {"100000000000000000000", '/', "3", "33333333333333333333.333333333"},
        // Ties at the 28th fraction digit go to the even neighbour.
        {"0.00000000000000000000000000005", '*', "1", "0"},
        {"0.00000000000000000000000000015", '*', "1", "0.0000000000000000000000000002"},
        {"0.00000000000000000000000000025", '*', "1", "0.0000000000000000000000000002"},
        {"0.00000000000000000000000000025000001", '*', "1", "0.0000000000000000000000000003"},
        {"0.5", '+', "0.25", "0.75"},
        {"1", '-', "1.5", "-0.5"},
        {"-2.5", '+', "-2.5", "-5"},
        {"79228162514264337593543950335", '-', "1", "79228162514264337593543950334"},
        {"79228162514264337593543950335", '+', "0.4", "79228162514264337593543950335"},
        {"7.5", '%', "2", "1.5"},
        {"-7.5", '%', "2", "0.5"},
        {"7.5", '%', "-2", "-0.5"},
        {"0.3", '%', "0.1", "0"},
    };
    // Every row is compared by its printed string, so value and formatting are checked together;
    // any op other than + - * / falls to the default branch and runs mod.
    for (const Case& c : cases) {
        Decimal r;
        Decimal a = dec(c.a);
        Decimal b = dec(c.b);
        DecimalStatus st = DecimalStatus::Invalid;
        switch (c.op) {
        case '+': st = Decimal::add(a, b, &r); break;
        case '-': st = Decimal::subtract(a, b, &r); break;
        case '*': st = Decimal::multiply(a, b, &r); break;
        case '/': st = Decimal::divide(a, b, &r); break;
        default: st = Decimal::mod(a, b, &r); break;
        }
        EXPECT_EQ(st, DecimalStatus::Ok) << c.a << c.op << c.b;
        EXPECT_EQ(r.toString(), c.result) << c.a << c.op << c.b;
    }
}

TEST(DecimalTest, ErrorsAndConversions)
{
    Decimal r;
    // Decimal{} acts as zero here: both division and mod reject it.
    EXPECT_EQ(Decimal::divide(Decimal::fromInt(1), Decimal{}, &r), DecimalStatus::DivideByZero);
    EXPECT_EQ(Decimal::mod(Decimal::fromInt(1), Decimal{}, &r), DecimalStatus::DivideByZero);
    Decimal big = dec("79228162514264337593543950335");
    EXPECT_EQ(Decimal::add(big, Decimal::fromInt(1), &r), DecimalStatus::Overflow);
    EXPECT_EQ(Decimal::multiply(big, Decimal::fromInt(2), &r), DecimalStatus::Overflow);
    EXPECT_EQ(Decimal::divide(big, dec("0.5"), &r), DecimalStatus::Overflow);
    // 0 minus the largest value gives the most negative value, so subtracting 1 more overflows; r
    // is both input and output of that call.
    EXPECT_EQ(Decimal::subtract(Decimal{} , big, &r), DecimalStatus::Ok);
    EXPECT_EQ(Decimal::subtract(r, Decimal::fromInt(1), &r), DecimalStatus::Overflow);
    EXPECT_EQ(Decimal::fromDouble(std::nan(""), &r), DecimalStatus::Invalid);
    EXPECT_EQ(Decimal::fromDouble(1e30, &r), DecimalStatus::Overflow);
    // Scale 29 is one past the largest accepted.
    EXPECT_EQ(Decimal::fromParts(1, 29, false, &r), DecimalStatus::Invalid);

    int32_t i = 0;
    // toInt32 rounds half to even, as 2.5 to 2 and -3.5 to -4 show, so 2147483647.4 rounds down
    // and fits, while 2147483647.5 rounds to the even 2147483648 and overflows.
    EXPECT_EQ(dec("2147483647.4").toInt32(&i), DecimalStatus::Ok);
    EXPECT_EQ(i, 2147483647);
    EXPECT_EQ(dec("2147483647.5").toInt32(&i), DecimalStatus::Overflow);
    EXPECT_EQ(dec("-2147483648").toInt32(&i), DecimalStatus::Ok);
    EXPECT_EQ(i, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(dec("2.5").toInt32(&i), DecimalStatus::Ok);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(dec("-3.5").toInt32(&i), DecimalStatus::Ok);
    EXPECT_EQ(i, -4);
    EXPECT_EQ(dec("3999999999").toInt32(&i), DecimalStatus::Overflow);

    // floor goes toward minus infinity: -2.5 gives -3, not -2.
    EXPECT_EQ(dec("-2.5").floor(), Decimal::fromInt(-3));
    EXPECT_EQ(dec("-2").floor(), Decimal::fromInt(-2));
    EXPECT_EQ(dec("2.99").floor(), Decimal::fromInt(2));
    EXPECT_DOUBLE_EQ(dec("-1.25").toDouble(), -1.25);
    // Equality is by value, so a trailing zero that only raises the scale does not matter.
    EXPECT_TRUE(dec("1.50") == dec("1.5"));
    EXPECT_TRUE(dec("-0.1") < Decimal{});
    EXPECT_TRUE(dec("0.1000000000000000000000000001") > dec("0.1"));
    EXPECT_TRUE(dec("-3") < dec("-2.9"));
}

// round(n / d) half to even, all in 128 bits.
u128 roundedQuotient(u128 n, u128 d)
{
    u128 q = n / d;
    u128 r = n % d;
    // Rounds up when the remainder is over half, or exactly half with q odd: 25 / 10 gives q 2, r
    // 5, so 2 stays; 35 / 10 gives q 3, r 5, so 4.
    if (2 * r > d || (2 * r == d && (q & 1)))
        ++q;
    return q;
}

// 10^n by repeated multiplication; n up to 38 fits in 128 bits, and n of zero or less gives 1.
u128 pow10(int n)
{
    u128 p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

TEST(DecimalTest, RandomProductsAndQuotientsMatchA128BitReference)
{
    std::mt19937_64 rng(20261214);
    for (int i = 0; i < 10000; ++i) {
        SCOPED_TRACE(i);
        // Products: the exact value in 128 bits, then the fewest digits dropped to fit 96 bits
        // and a scale of 28.
        uint64_t a = rng() >> (rng() % 64);
        uint64_t b = rng() >> (rng() % 64);
        int sa = int(rng() % 21);
        int sb = int(rng() % 21);
        Decimal da;
        Decimal db;
        ASSERT_EQ(Decimal::fromParts(a, sa, rng() & 1, &da), DecimalStatus::Ok);
        ASSERT_EQ(Decimal::fromParts(b, sb, rng() & 1, &db), DecimalStatus::Ok);
        u128 product = u128(a) * b;
        int scale = sa + sb;
        // drop starts at what brings the scale down to 28, then grows until the rounded product
        // fits; scales 15 and 20 give 35, so at least 7 digits go. If more digits must go than the
        // scale holds, the integer part alone is too large and multiply has to report Overflow.
        int drop = std::max(0, scale - 28);
        while (roundedQuotient(product, pow10(drop)) > Decimal::kMaxMantissa)
            ++drop;
        Decimal r;
        if (drop > scale) {
            EXPECT_EQ(Decimal::multiply(da, db, &r), DecimalStatus::Overflow);
        } else {
            ASSERT_EQ(Decimal::multiply(da, db, &r), DecimalStatus::Ok);
            EXPECT_EQ(r.mantissa(), roundedQuotient(product, pow10(drop)));
            EXPECT_EQ(r.scale(), scale - drop);
            // A zero product is expected to be non-negative whatever the operand signs.
            EXPECT_EQ(r.negative(), r.mantissa() != 0 && da.negative() != db.negative());
        }

        // Quotients of 32-bit integers: the largest scale whose rounded quotient fits 96 bits.
        uint32_t n = uint32_t(rng() >> (rng() % 64));
        // OR-ing in 1 makes the divisor odd and so never zero.
        uint32_t d = uint32_t(rng() >> (rng() % 64)) | 1u;
        // Starts at scale 28 and gives up one digit at a time until the rounded quotient fits,
        // then strips trailing zeros, so 1 / 5 is expected as mantissa 2, scale 1, and 0 / d as
        // mantissa 0, scale 0.
        int qs = 28;
        u128 q = roundedQuotient(u128(n) * pow10(qs), d);
        while (q > Decimal::kMaxMantissa) {
            --qs;
            q = roundedQuotient(u128(n) * pow10(qs), d);
        }
        while (qs > 0 && q % 10 == 0) {
            q /= 10;
            --qs;
        }
        ASSERT_EQ(Decimal::divide(Decimal::fromInt(n), Decimal::fromInt(d), &r), DecimalStatus::Ok);
        EXPECT_EQ(r.mantissa(), q) << n << " / " << d;
        EXPECT_EQ(r.scale(), qs) << n << " / " << d;
        EXPECT_EQ(Decimal::mod(Decimal::fromInt(n), Decimal::fromInt(d), &r), DecimalStatus::Ok);
        // For non-negative integers mod has to match the plain integer remainder.
        EXPECT_EQ(r, Decimal::fromInt(n % d)) << n << " mod " << d;
    }
}

} // namespace

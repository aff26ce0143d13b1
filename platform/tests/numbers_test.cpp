/*
 * Table tests for the ql text-number functions. checkParse compares each field of a parse result
 * with a ParseCase row. The rows cover whitespace, signs, trailing text, hex prefixes, clamping on
 * overflow and underflow to zero. The formatting tests check that formatDouble reads back bit for
 * bit through parseDouble, that formatFixed matches snprintf in the C locale, and that a
 * decimal-comma locale changes neither formatting nor parsing.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "platform/text/numbers.h"
#include "testsupport/comma_locale.h"

namespace {

using ql::formatDouble;
using ql::formatFixed;
using ql::formatInt;
using ql::parseDouble;
using ql::parseInt;
using ql::parseInt64;

// The clamped values expected when a 64-bit or double parse overflows.
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr double kDblMax = std::numeric_limits<double>::max();

template <typename T>
struct ParseCase {
    // used counts consumed characters, including leading whitespace: "  -45x" consumes 5.
    const char* text;
    T value;
    size_t used;
    bool parsed;
    bool outOfRange;
};

// googletest calls this to name a failing row, so only the input text is printed.
template <typename T>
void PrintTo(const ParseCase<T>& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

template <typename T, typename Parse>
void checkParse(const ParseCase<T>& c, Parse parse)
{
    // The parse result must have parsed, used, outOfRange and value fields.
    const auto r = parse(c.text);
    EXPECT_EQ(r.parsed, c.parsed);
    EXPECT_EQ(r.used, c.used);
    EXPECT_EQ(r.outOfRange, c.outOfRange);
    // Doubles are compared exactly, so each row's expected value must be exactly what the parse
    // gives.
    EXPECT_EQ(r.value, c.value);
}

class ParseIntTest : public ::testing::TestWithParam<ParseCase<int>> {};
TEST_P(ParseIntTest, Table)
{
    checkParse(GetParam(), parseInt);
}
// Worked rows: "0x10" stops after the "0" (used 1), and "12.9" stops at the point. Overflow clamps
// to the int limit and sets outOfRange, but used still counts every digit: the 20 nines stop at
// ';'. INT_MIN is written -2147483647 - 1 because 2147483648 does not fit in an int.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseIntTest,
    ::testing::Values(ParseCase<int>{"123", 123, 3, true, false},
                      ParseCase<int>{"  -45x", -45, 5, true, false},
                      ParseCase<int>{"+7", 7, 2, true, false},
                      ParseCase<int>{"\t12 34", 12, 3, true, false},
                      ParseCase<int>{"007", 7, 3, true, false},
                      ParseCase<int>{"0x10", 0, 1, true, false},
                      ParseCase<int>{"12.9", 12, 2, true, false},
                      ParseCase<int>{"", 0, 0, false, false},
                      ParseCase<int>{"   ", 0, 0, false, false},
                      ParseCase<int>{"abc", 0, 0, false, false},
                      ParseCase<int>{"-", 0, 0, false, false},
                      ParseCase<int>{"+-1", 0, 0, false, false},
                      ParseCase<int>{"- 1", 0, 0, false, false},
                      ParseCase<int>{"2147483647", 2147483647, 10, true, false},
                      ParseCase<int>{"-2147483648", -2147483647 - 1, 11, true, false},
                      ParseCase<int>{"2147483648", 2147483647, 10, true, true},
                      ParseCase<int>{"-2147483649", -2147483647 - 1, 11, true, true},
                      ParseCase<int>{"99999999999999999999;", 2147483647, 20, true, true}));

class ParseInt64Test : public ::testing::TestWithParam<ParseCase<int64_t>> {};
TEST_P(ParseInt64Test, Table)
{
    checkParse(GetParam(), parseInt64);
}
// The 64-bit rows are the same clamping as for int, with 25 characters consumed in the last row
// even though the value is clamped.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseInt64Test,
    ::testing::Values(ParseCase<int64_t>{"4294967296", 4294967296LL, 10, true, false},
                      ParseCase<int64_t>{"9223372036854775807", kI64Max, 19, true, false},
                      ParseCase<int64_t>{"-9223372036854775808", kI64Min, 20, true, false},
                      ParseCase<int64_t>{"9223372036854775808", kI64Max, 19, true, true},
                      ParseCase<int64_t>{"-9223372036854775809", kI64Min, 20, true, true},
                      ParseCase<int64_t>{"-123456789012345678901234", kI64Min, 25, true, true}));

class ParseDoubleTest : public ::testing::TestWithParam<ParseCase<double>> {};
TEST_P(ParseDoubleTest, Table)
{
    checkParse(GetParam(), parseDouble);
}
// An exponent without digits is not consumed ("1e" and "1e+" stop at 1). inf and nan are rejected.
// Overflow clamps to ±max with outOfRange, while underflow gives 0 without it. "0.00001e310" is
// 1e305, within range, even though its exponent alone is not.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseDoubleTest,
    ::testing::Values(ParseCase<double>{"1.5", 1.5, 3, true, false},
                      ParseCase<double>{" -0.25s", -0.25, 6, true, false},
                      ParseCase<double>{"+.5", 0.5, 3, true, false},
                      ParseCase<double>{"5.", 5.0, 2, true, false},
                      ParseCase<double>{"2.5E-3", 0.0025, 6, true, false},
                      ParseCase<double>{"1e3", 1000.0, 3, true, false},
                      ParseCase<double>{"1e", 1.0, 1, true, false},
                      ParseCase<double>{"1e+", 1.0, 1, true, false},
                      // A decimal comma is not a decimal point, whatever the locale says.
                      ParseCase<double>{"1,5", 1.0, 1, true, false},
                      ParseCase<double>{"0x1p3", 0.0, 1, true, false},
                      ParseCase<double>{"inf", 0.0, 0, false, false},
                      ParseCase<double>{"-infinity", 0.0, 0, false, false},
                      ParseCase<double>{"nan", 0.0, 0, false, false},
                      ParseCase<double>{".", 0.0, 0, false, false},
                      ParseCase<double>{"-.e1", 0.0, 0, false, false},
                      ParseCase<double>{"1e400", kDblMax, 5, true, true},
                      ParseCase<double>{"-1e400", -kDblMax, 6, true, true},
                      ParseCase<double>{"0.00001e310", 1e305, 11, true, false},
                      ParseCase<double>{"1000e306", kDblMax, 8, true, true},
                      ParseCase<double>{"1e-400", 0.0, 6, true, false},
                      ParseCase<double>{"12345e-330", 0.0, 10, true, false}));

TEST(FormatInt, Extremes)
{
    EXPECT_EQ(formatInt(0), "0");
    EXPECT_EQ(formatInt(-1), "-1");
    EXPECT_EQ(formatInt(kI64Max), "9223372036854775807");
    // The most negative value has no positive counterpart in int64_t, so its digits cannot come
    // from negating it.
    EXPECT_EQ(formatInt(kI64Min), "-9223372036854775808");
}

TEST(FormatDouble, ShortestTextReadsBackExactly)
{
    // Includes -0.0 and the smallest denormal, the values a shortest-text writer most easily gets
    // wrong.
    const double values[] = {0.0, -0.0, 0.1, 1.0 / 3.0, 2.5, 100.0, 1e-7, 1e21, 123456.789,
                             29.97002997002997, kDblMax, std::numeric_limits<double>::denorm_min()};
    for (const double v : values) {
        const std::string text = formatDouble(v);
        const auto r = parseDouble(text);
        EXPECT_TRUE(r.parsed) << text;
        EXPECT_EQ(r.used, text.size()) << text;
        // memcmp compares bits, so -0.0 read back as 0.0 fails, which == would accept.
        EXPECT_EQ(std::memcmp(&r.value, &v, sizeof v), 0) << text;
    }
    EXPECT_EQ(formatDouble(0.1), "0.1");
    EXPECT_EQ(formatDouble(100.0), "100");
    EXPECT_EQ(formatDouble(-2.5), "-2.5");
}

// snprintf in the C locale is the reference for fixed notation, ties and all.
TEST(FormatFixed, MatchesPrintfInCLocale)
{
    // snprintf follows LC_NUMERIC, so the reference must use the C locale to get a '.'.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    // Exact binary ties such as 0.125 and 2.5 sit beside decimals such as 1.005 that are stored
    // inexactly, so rounding has to follow the stored value as printf does.
    const double values[] = {0.0, 0.125, 0.375, 2.5, 3.5, -2.5, 1.005, 29.97, -0.001, 1e15 + 0.3,
                             12345.6789, 1e20, 0.5, -0.5};
    for (const double v : values) {
        for (int decimals = 0; decimals <= 6; ++decimals) {
            char reference[128];
            std::snprintf(reference, sizeof reference, "%.*f", decimals, v);
            EXPECT_EQ(formatFixed(v, decimals), reference) << v << " with " << decimals;
        }
    }
    // DBL_MAX has 309 integer digits; a point and 2 decimals make 312 characters.
    EXPECT_EQ(formatFixed(kDblMax, 2).size(), 309u + 3u);
    // Negative decimals act as 0, so 1.5 becomes "2".
    EXPECT_EQ(formatFixed(1.5, -3), "2");
}

// Qt sets the C library's locale from the environment; a German desktop must still write "1.5".
class GermanLocale : public ::testing::Test {
protected:
    void SetUp() override { QLTEST_REQUIRE_COMMA_LOCALE(m_locale); }

    qltest::CommaDecimalLocale m_locale;
};

TEST_F(GermanLocale, NumbersIgnoreDecimalComma)
{
    char probe[16];
    // Proves the comma locale is active before any check that relies on it.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale did not take effect";

    EXPECT_EQ(formatDouble(1.5), "1.5");
    EXPECT_EQ(formatFixed(1234.5678, 2), "1234.57");
    EXPECT_EQ(formatInt(-1234567), "-1234567");
    const auto d = parseDouble("1.5");
    EXPECT_EQ(d.value, 1.5);
    EXPECT_EQ(d.used, 3u);
    const auto comma = parseDouble("1,5");
    // The comma ends the number, so only "1" is read.
    EXPECT_EQ(comma.value, 1.0);
    EXPECT_EQ(comma.used, 1u);
    // parseInt stops at the point after skipping the space, so the value is 1.
    EXPECT_EQ(parseInt(" 1.234").value, 1);
}

} // namespace

// Basic number rules: Val's leading-number reading, CLng's ties to even, CStr's 15 digits,
// IsNumeric's subset and Str$'s sign blank.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/com/basic.h"

namespace {

namespace basic = ql::basic;

// One Val row: the input text, the number Val must leave in its output, and the expected HRESULT,
// success unless given.
struct ValCase {
    const char* text;
    double value;
    HRESULT hr = S_OK;
};

// Lets gtest name a failing parameter by its input text rather than by the struct's bytes.
void PrintTo(const ValCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class ValTest : public ::testing::TestWithParam<ValCase> {};
TEST_P(ValTest, Table)
{
    const ValCase& c = GetParam();
    // Seeded with a value no row expects, so every row proves Val wrote its output, even the
    // overflow rows, which expect 0.
    double v = -12345;
    EXPECT_EQ(basic::val(c.text, &v), c.hr);
    EXPECT_EQ(v, c.value);
}
// Hex and octal values up to 16 bits are taken as signed, so &HFFFF is -1 and &H8000 is -32768,
// while &H10000 keeps 65536 and &H1FFFFFFFF reads as 0x1FFFFFFF; in &o778 the 8 is no octal digit
// and ends the number at 63. A huge exponent that underflows gives 0 with success, one that
// overflows gives kOverflow.
INSTANTIATE_TEST_SUITE_P(
    Rows, ValTest,
    ::testing::Values(ValCase{"", 0}, ValCase{"abc", 0}, ValCase{"30", 30}, ValCase{"3.0", 3},
                      ValCase{"29.97", 29.97}, ValCase{".5", 0.5}, ValCase{"5.", 5},
                      ValCase{"-.25", -0.25}, ValCase{"+7", 7}, ValCase{"--5", 0}, ValCase{"-", 0},
                      ValCase{".", 0},
                      // Blanks, tabs and line feeds vanish wherever they are; CR does not.
                      ValCase{" 1 2\t3\n4 ", 1234}, ValCase{"1615 198th Street N.E.", 1615198},
                      ValCase{"\t-\n7", -7}, ValCase{"\r5", 0},
                      // Reading stops at the first character that cannot continue the number.
                      ValCase{"1.2.3", 1.2}, ValCase{"12abc", 12}, ValCase{"3,5", 3},
                      ValCase{"-3.5e2x", -350}, ValCase{"2E-3", 0.002}, ValCase{"1e", 1},
                      ValCase{"1e+", 1}, ValCase{"1e-400", 0},
                      ValCase{"1e400", 0, basic::kOverflow}, ValCase{"-1e309", 0, basic::kOverflow},
                      // Whole numbers in hexadecimal and octal, 16-bit up to &HFFFF.
                      ValCase{"&H10", 16}, ValCase{"&hff", 255}, ValCase{"&HFFFF", -1},
                      ValCase{"&H8000", -32768}, ValCase{"&H10000", 65536},
                      ValCase{"&HFFFFFFFF", -1}, ValCase{"&H1FFFFFFFF", 0x1FFFFFFF},
                      ValCase{"&O17", 15}, ValCase{"&o778", 63}, ValCase{"&Hxyz", 0}, ValCase{"&", 0},
                      ValCase{"&Z1", 0}));

TEST(BasicCLng, RoundsTiesToEvenAndRefusesWhatDoesNotFit)
{
    // Halves go to the even neighbor; 2147483647.4 rounds down to INT32_MAX and -2147483648.5 ties
    // to the even -2147483648, so both fit.
    const struct {
        double in;
        int32_t out;
    } rows[] = {{2.5, 2},   {3.5, 4},   {-2.5, -2}, {-3.5, -4}, {0.5, 0},         {1.5, 2},
                {2.4999, 2}, {2.5001, 3}, {-0.4, 0},  {1e9, 1000000000}, {2147483647.4, 2147483647},
                {-2147483648.5, -2147483648}};
    for (const auto& r : rows) {
        int32_t v = 0;
        EXPECT_EQ(basic::clng(r.in, &v), S_OK) << r.in;
        EXPECT_EQ(v, r.out) << r.in;
    }
    // A refusal leaves the output at 77; 2147483647.5 ties to 2147483648, one past INT32_MAX, and
    // NaN and infinity are refused too.
    int32_t untouched = 77;
    for (double bad : {2147483647.5, -2147483649.0, 1e20, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(basic::clng(bad, &untouched), basic::kOverflow) << bad;
        EXPECT_EQ(untouched, 77);
    }
}

TEST(BasicCLng, TextMustBeAWholeNumberText)
{
    // Unlike Val, the whole text must be one number: surrounding blanks pass, but an inner blank,
    // trailing letters or a comma give a type mismatch, and a number beyond 32 bits gives
    // overflow.
    const struct {
        const char* in;
        HRESULT hr;
        int32_t out;
    } rows[] = {{"12", S_OK, 12},          {" 12 ", S_OK, 12},          {"2.5", S_OK, 2},
                {"3.5", S_OK, 4},          {"-0.5", S_OK, 0},           {"1e3", S_OK, 1000},
                {"&HFFFF", S_OK, -1},      {"&H10000", S_OK, 65536},    {"05", S_OK, 5},
                {"", basic::kTypeMismatch, 0}, {"xx", basic::kTypeMismatch, 0},
                {"1 2", basic::kTypeMismatch, 0}, {"12abc", basic::kTypeMismatch, 0},
                {"1,5", basic::kTypeMismatch, 0}, {"99999999999", basic::kOverflow, 0}};
    for (const auto& r : rows) {
        int32_t v = 0;
        EXPECT_EQ(basic::clngText(r.in, &v), r.hr) << r.in;
        // The output is checked only on success; failing rows make no promise about it.
        if (r.hr == S_OK) {
            EXPECT_EQ(v, r.out) << r.in;
        }
    }
}

TEST(BasicCStr, FifteenSignificantDigitsWithPointAndBasicExponent)
{
    // Fifteen significant digits hide the binary error in 0.1 + 0.2 and cut 101/60 short; 1e15
    // needs sixteen, so it switches to the exponent form with a sign and two exponent digits, as
    // 0.00001 does while 0.0001 stays fixed. Negative zero prints as 0.
    const struct {
        double in;
        const char* out;
    } rows[] = {{30, "30"},
                {29.97, "29.97"},
                {0.5, "0.5"},
                {-0.5, "-0.5"},
                {0, "0"},
                {-0.0, "0"},
                {101.0 / 60, "1.68333333333333"},
                {1.0 / 3, "0.333333333333333"},
                {0.1 + 0.2, "0.3"},
                {123456789012345.0, "123456789012345"},
                {1e15, "1E+15"},
                {1e20, "1E+20"},
                {0.0001, "0.0001"},
                {0.00001, "1E-05"},
                {-2.5e-7, "-2.5E-07"}};
    for (const auto& r : rows)
        EXPECT_EQ(basic::cstr(r.in), r.out) << r.in;
    EXPECT_EQ(basic::cstr(std::numeric_limits<double>::infinity()), "inf");
}

TEST(BasicStr, BlankForTheSignAndNoLeadingZero)
{
    // Zero and positive numbers get a blank where the minus would go, and the zero before the
    // point is dropped.
    const struct {
        double in;
        const char* out;
    } rows[] = {{5, " 5"}, {-2.5, "-2.5"}, {0.5, " .5"}, {-0.25, "-.25"}, {0, " 0"}, {29.97, " 29.97"},
                {1e20, " 1E+20"}, {-1e-5, "-1E-05"}};
    for (const auto& r : rows)
        EXPECT_EQ(basic::str(r.in), r.out) << r.in;
}

TEST(BasicIsNumeric, DocumentedSubset)
{
    // Accepted: an optional sign, surrounding blanks, a point with digits on one side, an
    // exponent, and &H or &O followed by digits.
    for (const char* yes : {"0", "5", " 12 ", "-3.5", "+.5", "1e3", "&H1F", "&O7"})
        EXPECT_TRUE(basic::isNumeric(yes)) << yes;
    // Refused: empty or blank text, a lone sign or point, trailing letters, a thousands separator,
    // a currency sign, a value too large for a double, and &H with no digits.
    for (const char* no : {"", " ", "-", ".", "a", "5a", "1,000", "$5", "1e400", "&H", "\xEF\xBC\x95"})
        EXPECT_FALSE(basic::isNumeric(no)) << no;
}

} // namespace

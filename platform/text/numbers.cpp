/*
 * Converts numbers to and from text with std::to_chars and std::from_chars, which ignore the C
 * locale. The parsers share skipBlanks and skipSign and take the sign themselves, handing only
 * unsigned digits to from_chars, then clamp out-of-range results. parseInt narrows what parseInt64
 * returns. parseDouble asks isOverflow whether an out-of-range result was too large or too small.
 */
#include "platform/text/numbers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace ql {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The same blanks isspace accepts in the C locale, tested directly so the process locale has no
// say.
size_t skipBlanks(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()
           && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'
               || text[i] == '\v' || text[i] == '\f'))
        ++i;
    return i;
}

// Position after an optional sign; sets negative.
size_t skipSign(std::string_view text, size_t i, bool& negative)
{
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}

// from_chars reports overflow and underflow alike; the decimal exponent of the leading digit
// (plus the written exponent) tells them apart.
bool isOverflow(std::string_view number)
{
    long long intDigits = 0;
    long long leadingFractionZeros = 0;
    bool inFraction = false;
    bool seenNonZero = false;
    size_t i = 0;
    for (; i < number.size(); ++i) {
        const char c = number[i];
        if (c == '.') {
            inFraction = true;
        } else if (!isDigit(c)) {
            break;
        } else if (!inFraction) {
            if (seenNonZero || c != '0') {
                seenNonZero = true;
                ++intDigits;
            }
        } else if (!seenNonZero) {
            if (c != '0')
                seenNonZero = true;
            else
                ++leadingFractionZeros;
        }
    }
    // The decimal exponent of the first non-zero digit: "123.4" gives 2 and "0.00012" gives -4,
    // and a written exponent is added, so "123.4e5" gives 7.
    long long magnitude = intDigits > 0 ? intDigits - 1 : -(leadingFractionZeros + 1);
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        bool negative;
        size_t j = skipSign(number, i + 1, negative);
        long long exponent = 0;
        for (; j < number.size() && isDigit(number[j]); ++j)
            exponent = std::min(exponent * 10 + (number[j] - '0'), 100000000LL);
        magnitude += negative ? -exponent : exponent;
    }
    // from_chars reports only values beyond about 1.8e308 or below about 4.9e-324, so a positive
    // leading exponent separates the two.
    return magnitude > 0;
}

} // namespace

std::string formatInt(int64_t value)
{
    // 24 bytes hold the longest int64 text, the 20 characters of INT64_MIN.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string formatDouble(double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string formatFixed(double value, int decimals)
{
    decimals = std::clamp(decimals, 0, 100);
    // Sign, 309 integer digits of the largest double, point and decimals.
    char buffer[420];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

ParsedNumber<int64_t> parseInt64(std::string_view text)
{
    ParsedNumber<int64_t> out;
    bool negative;
    const size_t start = skipSign(text, skipBlanks(text), negative);
    // A digit must follow the blanks and sign, so "-", "+" and "abc" stay unparsed with used 0.
    if (start >= text.size() || !isDigit(text[start]))
        return out;

    uint64_t magnitude = 0;
    // The magnitude is read unsigned, so that 9223372036854775808, the magnitude of INT64_MIN,
    // still parses.
    const auto result = std::from_chars(text.data() + start, text.data() + text.size(), magnitude);
    constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
    const uint64_t limit = negative ? kMaxPositive + 1 : kMaxPositive;
    out.parsed = true;
    out.used = static_cast<size_t>(result.ptr - text.data());
    // On overflow from_chars still consumes all the digits but leaves magnitude unchanged, so the
    // limit is set here: "-9223372036854775809" gives INT64_MIN with outOfRange.
    if (result.ec == std::errc::result_out_of_range || magnitude > limit) {
        out.outOfRange = true;
        magnitude = limit;
    }
    // Negating in unsigned arithmetic keeps -2^63 defined.
    out.value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return out;
}

ParsedNumber<int> parseInt(std::string_view text)
{
    const auto wide = parseInt64(text);
    ParsedNumber<int> out;
    out.parsed = wide.parsed;
    out.used = wide.used;
    out.outOfRange = wide.outOfRange;
    // "3000000000" fits in 64 bits but is clamped here to INT_MAX, which the comparison below
    // marks out of range.
    out.value = static_cast<int>(std::clamp<int64_t>(wide.value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
    if (out.value != wide.value)
        out.outOfRange = true;
    return out;
}

ParsedNumber<double> parseDouble(std::string_view text)
{
    ParsedNumber<double> out;
    bool negative;
    const size_t start = skipSign(text, skipBlanks(text), negative);
    // Requiring a digit, or a point and then a digit, keeps "inf", "nan", "." and "-." out.
    const bool digitFirst = start < text.size() && isDigit(text[start]);
    const bool pointFirst = start + 1 < text.size() && text[start] == '.' && isDigit(text[start + 1]);
    if (!digitFirst && !pointFirst)
        return out;

    double magnitude = 0;
    const auto result = std::from_chars(text.data() + start, text.data() + text.size(), magnitude,
                                        std::chars_format::general);
    out.parsed = true;
    out.used = static_cast<size_t>(result.ptr - text.data());
    // from_chars leaves magnitude unchanged when out of range, so it is set explicitly; the sign
    // is applied afterwards, giving -0 for a tiny negative number.
    if (result.ec == std::errc::result_out_of_range) {
        const std::string_view number = text.substr(start, out.used - start);
        if (isOverflow(number)) {
            out.outOfRange = true;
            magnitude = std::numeric_limits<double>::max();
        } else {
            magnitude = 0;
        }
    }
    out.value = negative ? -magnitude : magnitude;
    return out;
}

} // namespace ql

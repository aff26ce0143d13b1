#pragma once
// Locale-free number text. Qt sets the C library's locale from the environment, so printf, strtod
// and streams may write or expect a decimal comma; settings, ini files and time codes must not.
// All functions are pure and may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace ql {

QLP_API std::string formatInt(int64_t value);
// The shortest text that reads back as the same double ("0.1", "1e+20", "-0"). Non-finite values
// give "inf", "-inf" or "nan", which parseDouble refuses.
QLP_API std::string formatDouble(double value);
// Exactly `decimals` digits after the point (0 gives no point), rounded half to even on the exact
// binary value as printf does: formatFixed(2.5, 0) == "2", formatFixed(-0.001, 2) == "-0.00".
// decimals is clamped to 0..100.
QLP_API std::string formatFixed(double value, int decimals);

template <typename T>
struct ParsedNumber {
    T value{};              // 0 when nothing parsed
    size_t used = 0;        // characters consumed (blanks, sign, number); 0 when nothing parsed
    bool parsed = false;    // a number was found at the start
    bool outOfRange = false; // parsed, but too large for T: value is clamped to T's limit
};

// Leading blanks (space, tab, CR, LF, VT, FF) and one sign ('+' or '-') are accepted; parsing stops
// at the first character that cannot continue the number, and `used` tells where that was, so
// callers decide whether trailing text is an error. "12abc" parses 12 with used 2; "abc", "-" and
// " " parse nothing.
QLP_API ParsedNumber<int> parseInt(std::string_view text);
QLP_API ParsedNumber<int64_t> parseInt64(std::string_view text);
// Decimal notation only: digits with an optional point and optional exponent ("1.5", ".5", "5.",
// "2e-3"); "inf", "nan" and hexadecimal forms are refused so that no NaN slips past range checks.
// "1e" parses 1 with the 'e' left unused. Beyond the largest double the value is +-DBL_MAX with
// outOfRange set, below the smallest it is +-0; the value is always finite.
QLP_API ParsedNumber<double> parseDouble(std::string_view text);

} // namespace ql

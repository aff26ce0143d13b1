#pragma once
// The number rules of Basic that the automation classes keep, without the locale: the decimal
// separator is always '.', and nothing depends on the C library's locale or on Qt's.
//
// Supported subset (documented so callers know what is not there): no currency symbols, no
// thousands separators, no full-width digits, no 'D' exponent, no "&" octal without the 'O'.
// Errors come back as the HRESULTs that Basic's run-time errors carry to automation clients.
// All functions are pure and may be called from any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/export.h"
#include "platform/base/hresult.h"

namespace ql::basic {

// Basic run-time errors 6, 11, 13 and 91 as automation errors.
constexpr HRESULT kOverflow = static_cast<HRESULT>(0x800A0006u);
constexpr HRESULT kDivisionByZero = static_cast<HRESULT>(0x800A000Bu);
constexpr HRESULT kTypeMismatch = static_cast<HRESULT>(0x800A000Du);
constexpr HRESULT kObjectNotSet = static_cast<HRESULT>(0x800A005Bu);

// Val: the leading number of a text. Spaces, tabs and line feeds anywhere are ignored; then an
// optional sign, digits, an optional '.' with fraction digits and an optional exponent
// ('e' or 'E', optional sign, digits) are read up to the first other character. "&H" / "&O"
// read hexadecimal / octal digits as a whole number (up to 32 bits; values up to &HFFFF are
// 16-bit, so "&HFFFF" is -1, as Basic literals are). Nothing numeric gives 0.
// S_OK, or kOverflow when the number lies beyond the range of a double (*out is then 0).
QLP_API HRESULT val(std::string_view text, double* out);

// CLng of a number: rounded to the nearest integer, ties to the even one (2.5 -> 2, 3.5 -> 4).
// kOverflow outside the 32-bit range or for NaN.
QLP_API HRESULT clng(double value, int32_t* out);
// CLng of a text: the whole text must be a number (blanks around it allowed, '.' fraction,
// exponent, "&H" / "&O"); kTypeMismatch when it is not, kOverflow when it does not fit.
QLP_API HRESULT clngText(std::string_view text, int32_t* out);

// CStr of a double: the shortest text with at most 15 significant digits, exponent as "E+XX"
// beyond that range ("30", "29.97", "0.5", "1E+20", "1E-05"). Non-finite values, which Basic
// arithmetic never produces, give "inf", "-inf" or "nan".
QLP_API std::string cstr(double value);

// IsNumeric of a text: true when clngText-style number text reads as a double.
QLP_API bool isNumeric(std::string_view text);

// Str$ of a double: a blank in place of the sign of a value that is not negative, and no "0"
// before the point of a pure fraction (" 5", "-2.5", " .5", "-.25").
QLP_API std::string str(double value);

} // namespace ql::basic

// Basic number rules. The strict conversions (CLng of text, CStr, IsNumeric) are the automation
// coercions of the object layer, so both answer alike; only Val and Str$ have rules of their own.
#include "platform/com/basic.h"

#include "platform/com/variant.h"
#include "platform/text/numbers.h"

namespace ql::basic {

namespace {

// Val drops these characters wherever they occur, not only at the ends, so "1 2" reads as 12; '\r'
// is not among them.
bool ignoredByVal(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int radixDigit(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    // A letter or digit outside the base gives -1; for example '8' in base 8 ends the number
    // there.
    return v < base ? v : -1;
}

double radixValue(std::string_view digits, int base)
{
    uint64_t v = 0;
    for (char c : digits) {
        int d = radixDigit(c, base);
        if (d < 0)
            break;
        uint64_t next = v * uint64_t(base) + uint64_t(d);
        if (next > 0xFFFFFFFFu)
            break; // the number ends where it would no longer fit
        v = next;
    }
    // Values up to 0xFFFF are read as signed 16-bit and larger ones as signed 32-bit: &HFFFF gives
    // -1, &H10000 gives 65536, and &HFFFFFFFF gives -1.
    return v <= 0xFFFF ? double(int16_t(uint16_t(v))) : double(int32_t(uint32_t(v)));
}

// Turns the dispatch errors from VariantChangeType into Basic's run-time errors; any other HRESULT
// passes through unchanged.
HRESULT mapped(HRESULT hr)
{
    if (hr == DISP_E_OVERFLOW)
        return kOverflow;
    if (hr == DISP_E_TYPEMISMATCH)
        return kTypeMismatch;
    return hr;
}

} // namespace

HRESULT val(std::string_view text, double* out)
{
    *out = 0;
    // All later indexes refer to s, the text with the ignored characters removed.
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        if (!ignoredByVal(c))
            s.push_back(c);
    }
    // After '&', a letter other than H or O gives 0 with S_OK, and "&H" with no digits also gives
    // 0.
    if (s.size() >= 2 && s[0] == '&') {
        if (s[1] == 'H' || s[1] == 'h')
            *out = radixValue(std::string_view(s).substr(2), 16);
        else if (s[1] == 'O' || s[1] == 'o')
            *out = radixValue(std::string_view(s).substr(2), 8);
        return S_OK;
    }
    // Take the longest prefix of the documented form, then let the locale-free parser read it.
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    // Integer and fraction digits are counted together, so "." and "-." give 0 while ".5" reads as
    // 0.5.
    size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return S_OK;
    // The exponent is taken only when a digit follows it, so "1e+" reads as 1 and i stays before
    // the 'e'.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j]))
                ++j;
            i = j;
        }
    }
    // Only s[0, i) is parsed. An out-of-range result whose value is 0 is stored as 0; any other
    // out-of-range result is kOverflow.
    ParsedNumber<double> n = parseDouble(std::string_view(s).substr(0, i));
    if (n.outOfRange && n.value != 0)
        return kOverflow;
    *out = n.value;
    return S_OK;
}

HRESULT clng(double value, int32_t* out)
{
    Variant from(value);
    VARIANT to;
    VariantInit(&to);
    // Converts through the same coercion as automation clients, which rounds halves to even: 2.5
    // gives 2 and 3.5 gives 4.
    HRESULT hr = VariantChangeType(&to, &from, 0, VT_I4);
    if (FAILED(hr))
        return mapped(hr);
    *out = to.lVal;
    return S_OK;
}

HRESULT clngText(std::string_view text, int32_t* out)
{
    Variant from(text);
    VARIANT to;
    VariantInit(&to);
    HRESULT hr = VariantChangeType(&to, &from, 0, VT_I4);
    if (FAILED(hr))
        return mapped(hr);
    *out = to.lVal;
    return S_OK;
}

std::string cstr(double value)
{
    Variant from(value);
    Variant to;
    if (FAILED(VariantChangeType(&to, &from, 0, VT_BSTR)))
        return formatDouble(value);
    return bstrToUtf8(to.bstrVal);
}

bool isNumeric(std::string_view text)
{
    Variant from(text);
    Variant to;
    // Any text that converts to a double counts as numeric, "&H10" included; a number beyond the
    // double range does not.
    return SUCCEEDED(VariantChangeType(&to, &from, 0, VT_R8));
}

std::string str(double value)
{
    std::string s = cstr(value);
    bool negative = !s.empty() && s[0] == '-';
    std::string_view body = std::string_view(s).substr(negative ? 1 : 0);
    // "0.5" becomes ".5" and "-0.5" becomes "-.5"; a lone "0" is kept because the body must be
    // longer than one character.
    if (body.size() > 1 && body[0] == '0' && body[1] == '.')
        body.remove_prefix(1);
    return std::string(negative ? "-" : " ") + std::string(body);
}

} // namespace ql::basic

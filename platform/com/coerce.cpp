// VariantChangeType: the conversions automation clients rely on when they pass a value of one
// kind to a parameter of another.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "platform/com/decimal_internal.h"
#include "platform/com/dispatch.h"
#include "platform/text/ascii.h"

namespace {

using ql::Decimal;
using ql::DecimalStatus;

// A number taken from a VARIANT, in the form that loses nothing.
struct Number {
    // kind says which of i, d or dec holds the value.
    enum Kind { Int, Real, Dec } kind = Int;
    int64_t i = 0;
    double d = 0;
    Decimal dec;
};

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Number text: [sign] digits [. digits] [e|E [sign] digits], or &H / &O whole numbers.
struct NumberText {
    bool negative = false;
    std::string digits;   // significant digits, may be empty for zero
    int64_t exponent = 0; // value = digits x 10^exponent
    bool radix = false;   // &H / &O form: value in radixValue
    int64_t radixValue = 0;
};

int digitValue(char16_t c, int base)
{
    int v = -1;
    if (c >= u'0' && c <= u'9')
        v = c - u'0';
    else if (c >= u'a' && c <= u'f')
        v = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        v = c - u'A' + 10;
    return v < base ? v : -1;
}

// DISP_E_TYPEMISMATCH for text that is not a number, DISP_E_OVERFLOW for &H / &O beyond 32 bits.
HRESULT parseNumberText(std::u16string_view s, NumberText* out)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    // The size must be greater than 2, so "&H" alone falls through to decimal parsing and fails
    // there. Unlike Val, any character after &H or &O that is not a valid digit is a type
    // mismatch.
    if (s.size() > 2 && s[0] == u'&' && (s[1] == u'H' || s[1] == u'h' || s[1] == u'O' || s[1] == u'o')) {
        int base = (s[1] == u'H' || s[1] == u'h') ? 16 : 8;
        uint64_t v = 0;
        for (char16_t c : s.substr(2)) {
            int d = digitValue(c, base);
            if (d < 0)
                return DISP_E_TYPEMISMATCH;
            v = v * uint64_t(base) + uint64_t(d);
            // Checked after every digit, so v never comes close to wrapping its uint64_t.
            if (v > 0xFFFFFFFFu)
                return DISP_E_OVERFLOW;
        }
        // Basic literal rule: what fits in 16 bits is a 16-bit value, else a 32-bit one.
        out->radix = true;
        // Applies the same 16-bit rule as Basic literals: &HFFFF gives -1.
        out->radixValue = v <= 0xFFFF ? int16_t(uint16_t(v)) : int32_t(uint32_t(v));
        return S_OK;
    }
    size_t i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        out->negative = s[i++] == u'-';
    bool anyDigit = false;
    bool seenPoint = false;
    for (; i < s.size(); ++i) {
        char16_t c = s[i];
        if (isDigit(c)) {
            anyDigit = true;
            // Leading zeros are skipped, but each one after the point still lowers the exponent.
            // For "0.050", digits becomes "50" with exponent -3, which is 0.05.
            if (out->digits.empty() && c == u'0') {
                if (seenPoint)
                    --out->exponent;
                continue;
            }
            out->digits.push_back(char(c));
            if (seenPoint)
                --out->exponent;
        } else if (c == u'.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    // A sign or point with no digit at all is a mismatch.
    if (!anyDigit)
        return DISP_E_TYPEMISMATCH;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        bool negExp = false;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
            negExp = s[i++] == u'-';
        // An 'e' with no exponent digits makes the whole text a mismatch, where Val would stop
        // before the 'e'.
        if (i == s.size() || !isDigit(s[i]))
            return DISP_E_TYPEMISMATCH;
        int64_t e = 0;
        for (; i < s.size() && isDigit(s[i]); ++i)
            e = std::min<int64_t>(e * 10 + (s[i] - u'0'), 1000000); // far beyond any range
        out->exponent += negExp ? -e : e;
    }
    // Trailing characters other than blanks are a mismatch, so the whole text has to be a number.
    if (i != s.size())
        return DISP_E_TYPEMISMATCH;
    return S_OK;
}

HRESULT textToDouble(const NumberText& t, double* out)
{
    if (t.radix) {
        *out = double(t.radixValue);
        return S_OK;
    }
    if (t.digits.empty()) {
        *out = 0;
        return S_OK;
    }
    // Far beyond the range of a double either way; keeps the exponent text small.
    int64_t magnitude = t.exponent + int64_t(t.digits.size());
    if (magnitude > 400)
        return DISP_E_OVERFLOW;
    if (magnitude < -400) {
        *out = 0;
        return S_OK;
    }
    // The rebuilt text has no sign, blanks or leading zeros; for 0.050 it is "50e-3".
    std::string text = t.digits + "e" + std::to_string(t.exponent);
    double d = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), d);
    // Out of range means overflow when magnitude is positive, and underflow to 0 otherwise.
    if (res.ec == std::errc::result_out_of_range) {
        if (magnitude > 0)
            return DISP_E_OVERFLOW;
        d = 0;
    } else if (res.ec != std::errc()) {
        return DISP_E_TYPEMISMATCH;
    }
    *out = t.negative ? -d : d;
    return S_OK;
}

HRESULT textToNumber(BSTR s, VARTYPE target, Number* out)
{
    NumberText t;
    HRESULT hr = parseNumberText(ql::bstrView(s), &t);
    if (FAILED(hr))
        return hr;
    if (t.radix) {
        out->kind = Number::Int;
        out->i = t.radixValue;
        return S_OK;
    }
    if (target == VT_R4 || target == VT_R8) {
        out->kind = Number::Real;
        return textToDouble(t, &out->d);
    }
    // Targets other than reals go through Decimal, built from the exact digits rather than a
    // double; if fromDigits fails, the result is overflow.
    out->kind = Number::Dec;
    return Decimal::fromDigits(t.negative, t.digits, t.exponent, &out->dec) == DecimalStatus::Ok
               ? S_OK
               : DISP_E_OVERFLOW;
}

// "True" / "False" in any case, blanks around allowed.
bool textToBoolWord(BSTR s, bool* out)
{
    std::u16string_view v = ql::bstrView(s);
    while (!v.empty() && isBlank(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && isBlank(v.back()))
        v.remove_suffix(1);
    if (ql::equalsIgnoringAsciiCase(v, u"true")) {
        *out = true;
        return true;
    }
    if (ql::equalsIgnoringAsciiCase(v, u"false")) {
        *out = false;
        return true;
    }
    return false;
}

HRESULT toNumber(const VARIANT& v, VARTYPE target, Number* out)
{
    out->kind = Number::Int;
    switch (v.vt) {
    case VT_EMPTY: out->i = 0; return S_OK;
    // True is -1, following Basic.
    case VT_BOOL: out->i = v.boolVal ? -1 : 0; return S_OK;
    case VT_I1: out->i = v.cVal; return S_OK;
    case VT_UI1: out->i = v.bVal; return S_OK;
    case VT_I2: out->i = v.iVal; return S_OK;
    case VT_UI2: out->i = v.uiVal; return S_OK;
    case VT_I4: case VT_INT: out->i = v.lVal; return S_OK;
    case VT_UI4: case VT_UINT: out->i = v.ulVal; return S_OK;
    case VT_I8: out->i = v.llVal; return S_OK;
    case VT_R4: out->kind = Number::Real; out->d = v.fltVal; return S_OK;
    case VT_R8: out->kind = Number::Real; out->d = v.dblVal; return S_OK;
    case VT_DECIMAL:
        out->kind = Number::Dec;
        // A DECIMAL that decUnpack rejects gives E_INVALIDARG.
        return ql::detail::decUnpack(v.decVal, &out->dec) ? S_OK : E_INVALIDARG;
    case VT_BSTR: return textToNumber(v.bstrVal, target, out);
    default: return DISP_E_TYPEMISMATCH;
    }
}

bool roundHalfEven(double x, double* out)
{
    if (!std::isfinite(x))
        return false;
    double f = std::floor(x);
    double diff = x - f;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0))
        f += 1;
    *out = f;
    return true;
}

struct Range {
    int64_t min;
    int64_t max;
};

bool integerRange(VARTYPE vt, Range* r)
{
    switch (vt) {
    case VT_I1: *r = {INT8_MIN, INT8_MAX}; return true;
    case VT_UI1: *r = {0, UINT8_MAX}; return true;
    case VT_I2: *r = {INT16_MIN, INT16_MAX}; return true;
    case VT_UI2: *r = {0, UINT16_MAX}; return true;
    case VT_I4: case VT_INT: *r = {INT32_MIN, INT32_MAX}; return true;
    case VT_UI4: case VT_UINT: *r = {0, UINT32_MAX}; return true;
    case VT_I8: *r = {INT64_MIN, INT64_MAX}; return true;
    default: return false;
    }
}

HRESULT numberToInteger(const Number& n, Range r, int64_t* out)
{
    int64_t value = 0;
    if (n.kind == Number::Int) {
        value = n.i;
    } else if (n.kind == Number::Real) {
        // The range check below does the kind's own limits; this one keeps the cast defined
        // (2^63 itself, the double nearest INT64_MAX, does not fit).
        double rounded = 0;
        if (!roundHalfEven(n.d, &rounded) || rounded < -0x1p63 || rounded >= 0x1p63)
            return DISP_E_OVERFLOW;
        value = int64_t(rounded);
    } else if (n.dec.toInt64(&value) != DecimalStatus::Ok) {
        return DISP_E_OVERFLOW;
    }
    // Checked against the target's range, so VT_UI1 rejects 256 and -1.
    if (value < r.min || value > r.max)
        return DISP_E_OVERFLOW;
    *out = value;
    return S_OK;
}

// The value has already passed the range check, so these casts keep it intact. The default branch
// covers VT_UI4 and VT_UINT.
void storeInteger(VARIANT* out, VARTYPE vt, int64_t value)
{
    out->vt = vt;
    switch (vt) {
    case VT_I1: out->cVal = int8_t(value); break;
    case VT_UI1: out->bVal = uint8_t(value); break;
    case VT_I2: out->iVal = int16_t(value); break;
    case VT_UI2: out->uiVal = uint16_t(value); break;
    case VT_I4: case VT_INT: out->lVal = int32_t(value); break;
    case VT_I8: out->llVal = value; break;
    default: out->ulVal = uint32_t(value); break;
    }
}

double numberToDouble(const Number& n)
{
    switch (n.kind) {
    case Number::Int: return double(n.i);
    case Number::Real: return n.d;
    default: return n.dec.toDouble();
    }
}

bool numberIsZero(const Number& n)
{
    switch (n.kind) {
    case Number::Int: return n.i == 0;
    case Number::Real: return n.d == 0;
    default: return n.dec.isZero();
    }
}

// Shortest text with at most `digits` significant digits, exponent as "E+XX".
std::string formatReal(double d, int digits, bool isFloat)
{
    if (d == 0)
        return "0";
    char buf[64];
    auto res = isFloat ? std::to_chars(buf, buf + sizeof buf, float(d), std::chars_format::general, digits)
                       : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, digits);
    std::string s(buf, res.ptr);
    for (char& c : s) {
        if (c == 'e')
            c = 'E';
    }
    return s;
}

HRESULT makeText(const VARIANT& v, USHORT flags, VARIANT* out)
{
    std::string text;
    if (v.vt == VT_EMPTY) {
        text.clear();
    } else if (v.vt == VT_BOOL) {
        // VARIANT_ALPHABOOL selects the words True and False; without it the result is "-1" or
        // "0".
        if (flags & VARIANT_ALPHABOOL)
            text = v.boolVal ? "True" : "False";
        else
            text = v.boolVal ? "-1" : "0";
    } else {
        Number n;
        HRESULT hr = toNumber(v, VT_BSTR, &n);
        if (FAILED(hr))
            return hr;
        if (n.kind == Number::Int)
            text = std::to_string(n.i);
        else if (n.kind == Number::Dec)
            text = n.dec.toString();
        else if (!std::isfinite(n.d))
            return DISP_E_OVERFLOW;
        else
            text = v.vt == VT_R4 ? formatReal(n.d, 7, true) : formatReal(n.d, 15, false);
    }
    out->vt = VT_BSTR;
    out->bstrVal = ql::bstrFromUtf8(text);
    // A null BSTR from the conversion is reported as out of memory.
    return out->bstrVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT convert(const VARIANT& v, USHORT flags, VARTYPE vt, VARIANT* out);

// An object in a value context answers its default member.
HRESULT objectValue(const VARIANT& v, USHORT flags, VARTYPE vt, VARIANT* out)
{
    // VARIANT_NOVALUEPROP, or a null object, refuses the default-member lookup.
    if ((flags & VARIANT_NOVALUEPROP) || !v.pdispVal)
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS none;
    VARIANT value;
    VariantInit(&value);
    EXCEPINFO info;
    HRESULT hr = v.pdispVal->Invoke(DISPID_VALUE, GUID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                    &none, &value, &info, nullptr);
    ql::clearExcepInfo(&info);
    // An object without a default member fails like any other value that cannot be converted.
    if (hr == DISP_E_MEMBERNOTFOUND)
        return DISP_E_TYPEMISMATCH;
    if (FAILED(hr))
        return hr;
    // VARIANT_NOVALUEPROP is added, so a default member that answers another object is not
    // followed a second time.
    hr = convert(value, flags | VARIANT_NOVALUEPROP, vt, out);
    VariantClear(&value);
    return hr;
}

HRESULT convert(const VARIANT& v, USHORT flags, VARTYPE vt, VARIANT* out)
{
    // When the types already match, a plain copy is enough.
    if (v.vt == vt)
        return VariantCopy(out, &v);
    // For a VT_EMPTY target, out stays as the caller initialised it.
    if (vt == VT_EMPTY)
        return S_OK;
    // An object passes through its default member unless it is wanted as VT_UNKNOWN.
    if (v.vt == VT_DISPATCH && vt != VT_UNKNOWN)
        return objectValue(v, flags, vt, out);
    switch (vt) {
    case VT_NULL:
    case VT_ERROR:
        return DISP_E_TYPEMISMATCH;
    case VT_UNKNOWN:
        if (v.vt != VT_DISPATCH)
            return DISP_E_TYPEMISMATCH;
        out->vt = VT_UNKNOWN;
        // The result holds its own reference, which is why AddRef is called.
        out->punkVal = v.pdispVal;
        if (out->punkVal)
            out->punkVal->AddRef();
        return S_OK;
    case VT_DISPATCH:
        if (v.vt != VT_UNKNOWN)
            return DISP_E_TYPEMISMATCH;
        out->vt = VT_DISPATCH;
        out->pdispVal = nullptr;
        // A null IUnknown gives a null VT_DISPATCH with S_OK; an object without IDispatch is a
        // mismatch.
        if (v.punkVal && FAILED(v.punkVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&out->pdispVal)))) {
            VariantInit(out);
            return DISP_E_TYPEMISMATCH;
        }
        return S_OK;
    case VT_BSTR:
        return makeText(v, flags, out);
    case VT_BOOL: {
        bool word = false;
        // The words True and False are tried first. Other text is read as a number, so "0" gives
        // False and "2" gives True.
        if (v.vt == VT_BSTR && textToBoolWord(v.bstrVal, &word)) {
            out->vt = VT_BOOL;
            out->boolVal = word ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        Number n;
        HRESULT hr = toNumber(v, vt, &n);
        if (FAILED(hr))
            return hr;
        out->vt = VT_BOOL;
        out->boolVal = numberIsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    case VT_R4:
    case VT_R8: {
        Number n;
        HRESULT hr = toNumber(v, vt, &n);
        if (FAILED(hr))
            return hr;
        double d = numberToDouble(n);
        out->vt = vt;
        if (vt == VT_R8) {
            out->dblVal = d;
        } else {
            float f = float(d);
            // A finite double too large for a float is an overflow; an infinity stays infinite.
            if (std::isfinite(d) && !std::isfinite(f))
                return DISP_E_OVERFLOW;
            out->fltVal = f;
        }
        return S_OK;
    }
    case VT_DECIMAL: {
        Number n;
        HRESULT hr = toNumber(v, vt, &n);
        if (FAILED(hr))
            return hr;
        Decimal dec;
        if (n.kind == Number::Int)
            dec = Decimal::fromInt(n.i);
        else if (n.kind == Number::Dec)
            dec = n.dec;
        else if (Decimal::fromDouble(n.d, &dec) != DecimalStatus::Ok)
            return DISP_E_OVERFLOW;
        out->vt = VT_DECIMAL;
        out->decVal = ql::detail::decPack(dec);
        return S_OK;
    }
    default:
        break;
    }
    Range r;
    // Any target not handled above and not an integer kind is DISP_E_BADVARTYPE.
    if (!integerRange(vt, &r))
        return DISP_E_BADVARTYPE;
    // True fills every bit of an unsigned kind: 255 for VT_UI1, 65535 for VT_UI2. Signed kinds go
    // through toNumber and get -1.
    if (v.vt == VT_BOOL && r.min == 0) {
        // True fills every bit of an unsigned kind.
        storeInteger(out, vt, v.boolVal ? r.max : 0);
        return S_OK;
    }
    Number n;
    HRESULT hr = toNumber(v, vt, &n);
    if (FAILED(hr))
        return hr;
    int64_t value = 0;
    hr = numberToInteger(n, r, &value);
    if (FAILED(hr))
        return hr;
    storeInteger(out, vt, value);
    return S_OK;
}

} // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt)
{
    if (!dest || !src)
        return E_INVALIDARG;
    // By-reference, array and VT_VARIANT targets are refused.
    if (vt & (VT_BYREF | VT_ARRAY) || vt == VT_VARIANT)
        return DISP_E_BADVARTYPE;
    VARIANT value;
    VariantInit(&value);
    // The source is copied with indirection first, so by-reference values are converted as their
    // targets, and dest may be the same as src.
    HRESULT hr = VariantCopyInd(&value, src);
    if (FAILED(hr))
        return hr;
    VARIANT result;
    VariantInit(&result);
    hr = convert(value, flags, vt, &result);
    VariantClear(&value);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // dest is cleared only after a successful conversion, so a failure leaves it unchanged.
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *dest = result;
    return S_OK;
}

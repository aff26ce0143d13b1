#pragma once
// VARIANT: the value that automation passes around. The type codes are the documented ones; the
// layout is our own (nothing stores a VARIANT in a file). Kinds held: EMPTY, NULL, I1, I2, I4,
// I8, INT, UI1, UI2, UI4, UINT, R4, R8, BOOL, BSTR, DISPATCH, UNKNOWN, ERROR, DECIMAL, and BYREF
// of any of those or of VARIANT. Automation members pass pointer-sized values (memory the caller
// owns) as I8. A VARIANT owns its BSTR and holds one reference to its interface;
// a BYREF VARIANT owns nothing. Arrays are not supported (no automation member needs one); a
// VT_ARRAY value is refused with DISP_E_BADVARTYPE.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/export.h"
#include "platform/com/bstr.h"
#include "platform/com/comerror.h"
#include "platform/com/unknown.h"

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using SCODE = int32_t;
// A colour as automation passes it: 0x00BBGGRR, or a system colour index with the top bit set.
using OLE_COLOR = uint32_t;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// 96-bit unsigned integer scaled by 10^-scale (0..28), with a sign flag.
struct DECIMAL {
    uint16_t wReserved;
    uint8_t scale;
    uint8_t sign; // DECIMAL_NEG or 0
    uint32_t Hi32;
    uint64_t Lo64;
};
constexpr uint8_t DECIMAL_NEG = 0x80;

struct IDispatch;

struct VARIANT {
    VARTYPE vt;
    uint16_t wReserved1;
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        int8_t cVal;
        uint8_t bVal;
        int16_t iVal;
        uint16_t uiVal;
        int32_t lVal;
        uint32_t ulVal;
        int64_t llVal;
        int32_t intVal;
        uint32_t uintVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        DECIMAL decVal;
        int8_t* pcVal;
        uint8_t* pbVal;
        int16_t* piVal;
        uint16_t* puiVal;
        int32_t* plVal;
        uint32_t* pulVal;
        int64_t* pllVal;
        int32_t* pintVal;
        uint32_t* puintVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        DECIMAL* pdecVal;
        VARIANT* pvarVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

// Flags of VariantChangeType.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01; // do not read an object's default member
constexpr USHORT VARIANT_ALPHABOOL = 0x02;   // BOOL to text as "True"/"False", not "-1"/"0"

QLP_API void VariantInit(VARIANT* v);
// Frees what v owns and leaves it EMPTY.
QLP_API HRESULT VariantClear(VARIANT* v);
// dest (cleared first) becomes a copy of src: a new BSTR, one more interface reference; a BYREF
// source is copied as the reference.
QLP_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but a BYREF source gives the value it points to.
QLP_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Coerces src (followed through BYREF) to the value kind vt and stores it in dest (cleared
// first), which may be src; on failure dest is unchanged.
// - Reals and DECIMALs to integer kinds round half to even; a result out of range (or NaN) is
//   DISP_E_OVERFLOW; a conversion that makes no sense is DISP_E_TYPEMISMATCH.
// - Text is read without the locale: blanks around it, sign, digits, '.', exponent; or "&H" /
//   "&O" whole numbers, where values up to &HFFFF are 16-bit as Basic literals are ("&HFFFF" is
//   -1). Reals become text with 15 significant digits (floats 7): "0.3", "1E+20", "1E-05".
// - BOOL: True is -1 (every bit set in unsigned kinds); from text "True"/"False" in any case or
//   any number; to text "True"/"False" with VARIANT_ALPHABOOL, else "-1"/"0".
// - DECIMAL keeps exact digits (28 after the point at most); a double becomes DECIMAL with 15
//   significant digits.
// - EMPTY reads as 0 or ""; NULL and ERROR convert to nothing else; an object gives its default
//   member (DISPID 0) unless VARIANT_NOVALUEPROP.
QLP_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

namespace ql {

// The missing-argument marker of an omitted optional parameter.
QLP_API bool isMissing(const VARIANT& v);

// Owns the value in the VARIANT it extends; copies deep, moves cheaply.
class QLP_API Variant : public VARIANT {
public:
    Variant() { VariantInit(this); }
    Variant(int32_t value) : Variant() { setKind(VT_I4).lVal = value; }
    Variant(int64_t value) : Variant() { setKind(VT_I8).llVal = value; }
    Variant(double value) : Variant() { setKind(VT_R8).dblVal = value; }
    Variant(bool value) : Variant() { setKind(VT_BOOL).boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; }
    Variant(std::string_view utf8) : Variant() { setKind(VT_BSTR).bstrVal = bstrFromUtf8(utf8); }
    Variant(const char* utf8) : Variant(std::string_view(utf8)) {}
    // Takes its own reference.
    Variant(IDispatch* object);
    Variant(const VARIANT& other) : Variant() { VariantCopy(this, &other); }
    Variant(const Variant& other) : Variant(static_cast<const VARIANT&>(other)) {}
    Variant(Variant&& other) noexcept : VARIANT(other) { VariantInit(&other); }
    ~Variant() { VariantClear(this); }
    Variant& operator=(const Variant& other)
    {
        if (this != &other)
            VariantCopy(this, &other);
        return *this;
    }
    Variant& operator=(Variant&& other) noexcept
    {
        if (this != &other) {
            VariantClear(this);
            static_cast<VARIANT&>(*this) = other;
            VariantInit(&other);
        }
        return *this;
    }

    // Takes over what v owns; v is left EMPTY.
    static Variant adopt(VARIANT& v)
    {
        Variant r;
        static_cast<VARIANT&>(r) = v;
        VariantInit(&v);
        return r;
    }

    // The value coerced as VariantChangeType does (VARIANT_ALPHABOOL for text).
    HRESULT toInt32(int32_t* out) const;
    HRESULT toInt64(int64_t* out) const;
    HRESULT toDouble(double* out) const;
    HRESULT toBool(bool* out) const;
    HRESULT toUtf8(std::string* out) const;
    // Shortcuts for tests and diagnostics: the coerced value, or 0 / false / "" when it fails.
    int32_t asInt32() const;
    double asDouble() const;
    bool asBool() const;
    std::string asUtf8() const;

private:
    VARIANT& setKind(VARTYPE kind)
    {
        vt = kind;
        return *this;
    }
};

// A by-reference argument pointing at the caller's storage (the result owns nothing).
QLP_API Variant byRef(int32_t& value);
QLP_API Variant byRef(int64_t& value);
QLP_API Variant byRef(double& value);
QLP_API Variant byRef(VARIANT_BOOL& value);
QLP_API Variant byRef(BSTR& value);
QLP_API Variant byRef(VARIANT& value);
// An explicitly omitted optional argument.
QLP_API Variant missingArg();

} // namespace ql

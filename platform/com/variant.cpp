/*
 * Implements the VARIANT primitives (init, clear, copy, copy through a reference) and the Variant
 * wrapper's coercions and argument builders. Each primitive checks the kind with isValidKind
 * first, so a kind outside the supported set, such as any VT_ARRAY, ends in DISP_E_BADVARTYPE
 * before anything is freed or copied. VariantCopy and VariantCopyInd build the new value
 * completely before clearing the destination. The Variant coercions all go through
 * VariantChangeType into a temporary.
 */
#include "platform/com/variant.h"

#include <cstring>

#include "platform/com/dispatch.h"

namespace {

// Kinds a VARIANT may hold by value; VT_VARIANT is absent because a VARIANT may only be referred
// to, never held inside another.
bool isValueKind(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: case VT_R4: case VT_R8:
    case VT_BOOL: case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: case VT_ERROR:
    case VT_DECIMAL:
        return true;
    default:
        return false;
    }
}

// VT_BYREF | VT_I4 (0x4003) and VT_BYREF | VT_VARIANT pass; a reference to EMPTY or NULL, a bare
// VT_VARIANT and any kind with the VT_ARRAY bit fail.
bool isValidKind(VARTYPE vt)
{
    if (vt & VT_BYREF) {
        VARTYPE base = vt & ~VT_BYREF;
        return base != VT_EMPTY && base != VT_NULL && (base == VT_VARIANT || isValueKind(base));
    }
    return isValueKind(vt);
}

// The value a by-reference VARIANT points at, copied into dest (which owns it afterwards).
HRESULT dereference(VARIANT* dest, const VARIANT* src, int depth)
{
    // A BYREF VARIANT with a null pointer is refused rather than read.
    if (!src->byref)
        return E_INVALIDARG;
    VARTYPE base = src->vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        // One level of BYREF VARIANT; deeper chains are refused, not followed.
        const VARIANT* inner = src->pvarVal;
        if (depth > 0 || (inner->vt == (VT_BYREF | VT_VARIANT)))
            return DISP_E_BADVARTYPE;
        // An inner reference to a plain kind is followed once, with depth 1, where it can only
        // reach the scalar switch below.
        if (inner->vt & VT_BYREF)
            return dereference(dest, inner, depth + 1);
        return VariantCopy(dest, inner);
    }
    // Each case reads through the typed pointer that matches base; VT_INT and VT_UINT share the
    // 32-bit fields with I4 and UI4.
    VARIANT v;
    VariantInit(&v);
    v.vt = base;
    switch (base) {
    case VT_I1: v.cVal = *src->pcVal; break;
    case VT_UI1: v.bVal = *src->pbVal; break;
    case VT_I2: v.iVal = *src->piVal; break;
    case VT_UI2: v.uiVal = *src->puiVal; break;
    case VT_I4: case VT_INT: v.lVal = *src->plVal; break;
    case VT_UI4: case VT_UINT: v.ulVal = *src->pulVal; break;
    case VT_I8: v.llVal = *src->pllVal; break;
    case VT_R4: v.fltVal = *src->pfltVal; break;
    case VT_R8: v.dblVal = *src->pdblVal; break;
    case VT_BOOL: v.boolVal = *src->pboolVal; break;
    case VT_ERROR: v.scode = *src->pscode; break;
    case VT_DECIMAL: v.decVal = *src->pdecVal; break;
    case VT_BSTR: v.bstrVal = *src->pbstrVal; break;
    case VT_UNKNOWN: v.punkVal = *src->ppunkVal; break;
    case VT_DISPATCH: v.pdispVal = *src->ppdispVal; break;
    default: return DISP_E_BADVARTYPE;
    }
    // v borrows; VariantCopy makes dest own a copy.
    return VariantCopy(dest, &v);
}

} // namespace

void VariantInit(VARIANT* v)
{
    if (v)
        std::memset(v, 0, sizeof *v);
}

// A kind that fails the check is left untouched and reported. Only BSTR and the two interface
// kinds own anything, so every other kind, BYREF ones included, is simply zeroed.
HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    if (!isValidKind(v->vt))
        return DISP_E_BADVARTYPE;
    switch (v->vt) {
    case VT_BSTR:
        SysFreeString(v->bstrVal);
        break;
    case VT_UNKNOWN:
        if (v->punkVal)
            v->punkVal->Release();
        break;
    case VT_DISPATCH:
        if (v->pdispVal)
            v->pdispVal->Release();
        break;
    default:
        break;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    if (!isValidKind(src->vt))
        return DISP_E_BADVARTYPE;
    // The bit copy is already the whole copy for numbers and for BYREF sources, whose pointer is
    // shared, not owned.
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        copy.bstrVal = ql::bstrFromUtf16(ql::bstrView(src->bstrVal));
        if (!copy.bstrVal)
            return E_OUTOFMEMORY;
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
        // References are taken before dest is cleared: if dest held the same object, clearing
        // first could drop its last reference.
        src->punkVal->AddRef();
    } else if (src->vt == VT_DISPATCH && src->pdispVal) {
        src->pdispVal->AddRef();
    }
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        // copy may now own a fresh BSTR or a reference, so it is released when dest cannot be
        // cleared.
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (!isValidKind(src->vt))
        return DISP_E_BADVARTYPE;
    // A source that is not a reference makes this the same as VariantCopy.
    if (!(src->vt & VT_BYREF))
        return VariantCopy(dest, src);
    VARIANT value;
    VariantInit(&value);
    // The value is read into a local first so that dest stays unchanged when the dereference
    // fails.
    HRESULT hr = dereference(&value, src, 0);
    if (FAILED(hr))
        return hr;
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&value);
        return hr;
    }
    *dest = value;
    return S_OK;
}

namespace ql {

bool isMissing(const VARIANT& v)
{
    return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

Variant::Variant(IDispatch* object) : Variant()
{
    vt = VT_DISPATCH;
    pdispVal = object;
    if (object)
        object->AddRef();
}

namespace {

// Coerces into a scratch VARIANT and copies out one union field. The targets used here (I4, I8,
// R8, BOOL) own nothing, so the scratch needs no clearing; out is written only on success.
template <class T>
HRESULT coerceTo(const VARIANT& v, VARTYPE kind, T VARIANT::*field, T* out)
{
    if (!out)
        return E_POINTER;
    VARIANT tmp;
    VariantInit(&tmp);
    HRESULT hr = VariantChangeType(&tmp, &v, VARIANT_ALPHABOOL, kind);
    if (SUCCEEDED(hr))
        *out = tmp.*field;
    return hr;
}

} // namespace

HRESULT Variant::toInt32(int32_t* out) const
{
    return coerceTo(*this, VT_I4, &VARIANT::lVal, out);
}

HRESULT Variant::toInt64(int64_t* out) const
{
    return coerceTo(*this, VT_I8, &VARIANT::llVal, out);
}

HRESULT Variant::toDouble(double* out) const
{
    return coerceTo(*this, VT_R8, &VARIANT::dblVal, out);
}

HRESULT Variant::toBool(bool* out) const
{
    VARIANT_BOOL b = 0;
    // VARIANT_TRUE (-1) and any other nonzero value give true.
    HRESULT hr = coerceTo(*this, VT_BOOL, &VARIANT::boolVal, &b);
    if (SUCCEEDED(hr) && out)
        *out = b != 0;
    return hr;
}

HRESULT Variant::toUtf8(std::string* out) const
{
    if (!out)
        return E_POINTER;
    Variant tmp;
    // tmp is a Variant so that its destructor frees the BSTR the conversion makes.
    HRESULT hr = VariantChangeType(&tmp, this, VARIANT_ALPHABOOL, VT_BSTR);
    if (SUCCEEDED(hr))
        *out = bstrToUtf8(tmp.bstrVal);
    return hr;
}

// A failure and a real zero both give 0; toInt32 tells them apart.
int32_t Variant::asInt32() const
{
    int32_t v = 0;
    return SUCCEEDED(toInt32(&v)) ? v : 0;
}

double Variant::asDouble() const
{
    double v = 0;
    return SUCCEEDED(toDouble(&v)) ? v : 0;
}

bool Variant::asBool() const
{
    bool v = false;
    return SUCCEEDED(toBool(&v)) && v;
}

std::string Variant::asUtf8() const
{
    std::string v;
    return SUCCEEDED(toUtf8(&v)) ? v : std::string();
}

namespace {

// Only the kind and the pointer are set. Clearing a BYREF kind frees nothing, so the caller's
// storage must outlive the result.
Variant refTo(VARTYPE kind, void* p)
{
    Variant v;
    v.vt = VT_BYREF | kind;
    v.byref = p;
    return v;
}

} // namespace

Variant byRef(int32_t& value) { return refTo(VT_I4, &value); }
Variant byRef(int64_t& value) { return refTo(VT_I8, &value); }
Variant byRef(double& value) { return refTo(VT_R8, &value); }
Variant byRef(VARIANT_BOOL& value) { return refTo(VT_BOOL, &value); }
Variant byRef(BSTR& value) { return refTo(VT_BSTR, &value); }
Variant byRef(VARIANT& value) { return refTo(VT_VARIANT, &value); }

// Builds the exact pair that isMissing checks for: VT_ERROR with DISP_E_PARAMNOTFOUND.
Variant missingArg()
{
    Variant v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

} // namespace ql

// qlTimeCode: delegates to one notation object, replaced by every SetTimeCodeStringFormat.
#include "apputilities/qltimecode.h"

#include "apputilities/automation_error.h"
#include "apputilities/class_objects.h"
#include "platform/com/object.h"
#include "apputilities/timecode_notation.h"
#include "platform/com/basic.h"

namespace ql {

namespace {

using apputil::clsTimeCode_HMSF;
using apputil::clsTimeCode_HMSFF;

class TimeCodeObject final : public ComObject<DispatchOf<_qlTimeCode>> {
public:
    HRESULT SetTimeCodeStringFormat(int32_t* format, int32_t* radix) override
    {
        if (!format || !radix)
            return E_POINTER;
        // The notation is built first, then swapped in together with the raw format value, so the
        // format and the radix always change as one step.
        auto notation = apputil::makeNotation(*format, *radix);
        m_notation = std::move(notation);
        m_format = *format;
        return S_OK;
    }

    HRESULT CopyTo(_qlTimeCode** distTC) override
    {
        HRESULT hr = CopyAttributeTo(distTC);
        if (FAILED(hr))
            return hr;
        // The picture number goes last, because CopyAttributeTo may give distTC a new notation
        // whose picture number is 0.
        return (*distTC)->put_PictureNumber(m_notation->PictureNumber());
    }

    HRESULT CopyAttributeTo(_qlTimeCode** distTC) override
    {
        // A null distTC reaches here when automation passes an empty object; Basic reports
        // kObjectNotSet as "object not set".
        if (!distTC || !*distTC)
            return basic::kObjectNotSet;
        int32_t radix = 0;
        int32_t format = 0;
        HRESULT hr = (*distTC)->get_RadixOfFrame(&radix);
        if (SUCCEEDED(hr))
            hr = (*distTC)->get_TimeCodeStringFormat(&format);
        if (FAILED(hr))
            return hr;
        // This compares the raw format value, so an object set with format 7 and one set with 0
        // differ, although both show HMSF.
        if (radix == m_notation->RadixOfFrame() && format == m_format)
            return S_OK;
        // The values are copied into locals because the callee takes them by reference and may
        // write through the pointers.
        int32_t myFormat = m_format;
        int32_t myRadix = m_notation->RadixOfFrame();
        return (*distTC)->SetTimeCodeStringFormat(&myFormat, &myRadix);
    }

    HRESULT IsSameAttribute(_qlTimeCode** distTC, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        if (!distTC || !*distTC)
            return basic::kObjectNotSet;
        int32_t radix = 0;
        int32_t format = 0;
        HRESULT hr = (*distTC)->get_RadixOfFrame(&radix);
        if (SUCCEEDED(hr))
            hr = (*distTC)->get_TimeCodeStringFormat(&format);
        if (FAILED(hr))
            return hr;
        *result = radix == m_notation->RadixOfFrame() && format == m_format ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT get_TimeCodeStringFormat(int32_t* out) override { return answer(out, m_format); }
    HRESULT get_RadixOfFrame(int32_t* out) override { return answer(out, m_notation->RadixOfFrame()); }
    HRESULT get_PictureNumber(int32_t* out) override { return answer(out, m_notation->PictureNumber()); }

    HRESULT put_PictureNumber(int32_t value) override
    {
        m_notation->setPictureNumber(value);
        return S_OK;
    }

    HRESULT get_TimeCodeString(BSTR* out) override
    {
        if (!out)
            return E_POINTER;
        *out = bstrFromUtf8(m_notation->TimeCodeString());
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT put_TimeCodeString(BSTR value) override
    {
        return apputil::guarded([&] { m_notation->setTimeCodeString(bstrToUtf8(value)); });
    }

    HRESULT get_FiledJudge(int32_t* out) override
    {
        // Only the raw value 0 answers 0. With format 7, which also shows HMSF, picture 3 answers
        // 2.
        if (m_format == HMSF)
            return answer(out, 0);
        // The picture number is never below 0, so the remainder is 0 or 1: 70 gives 1, 71 gives 2.
        return answer(out, m_notation->PictureNumber() % 2 == 0 ? 1 : 2);
    }

private:
    static HRESULT answer(int32_t* out, int32_t value)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }

    int32_t m_format = HMSF;
    // A new object starts as HMSF with radix 30 and picture 0.
    std::unique_ptr<clsTimeCode_HMSF> m_notation = apputil::makeNotation(HMSF, 30);
};

_qlTimeCode* tc(void* self)
{
    return static_cast<_qlTimeCode*>(self);
}

// A by-reference time-code argument as the interface takes it; DISP_E_TYPEMISMATCH for an
// object that is not a time code.
template <class Call>
HRESULT withTimeCodeArg(VARIANT& arg, Call&& call)
{
    // A null by-reference pointer and a null object both pass a null time code on, so the member
    // itself answers kObjectNotSet. Any object without _qlTimeCode fails before the member is
    // called.
    ComPtr<_qlTimeCode> other;
    IDispatch* given = arg.ppdispVal ? *arg.ppdispVal : nullptr;
    if (given && FAILED(given->QueryInterface(_qlTimeCode::iid, other.putVoid())))
        return DISP_E_TYPEMISMATCH;
    _qlTimeCode* p = other.get();
    return call(&p);
}

// Format and Radix are by reference, matching the pointer parameters of SetTimeCodeStringFormat.
const DispParam kFormat[] = {{"Format", VT_BYREF | VT_I4}, {"Radix", VT_BYREF | VT_I4}};
const DispParam kDist[] = {{"DistTC", VT_BYREF | VT_DISPATCH}};
const DispParam kPicture[] = {{"PictureNumber", VT_I4}};
const DispParam kText[] = {{"TimeCodeString", VT_BSTR}};

// PictureNumber and TimeCodeString are assigned as values (DispLet). Get and let share one DISPID.
const DispMember kMembers[] = {
    {.name = "SetTimeCodeStringFormat", .id = 0x60030006, .kind = DispMethod, .params = kFormat, .paramCount = 2,
     .call = [](void* s, VARIANT* a, VARIANT*) { return tc(s)->SetTimeCodeStringFormat(a[0].plVal, a[1].plVal); }},
    {.name = "CopyTo", .id = 0x60030007, .kind = DispMethod, .params = kDist, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) {
         return withTimeCodeArg(a[0], [&](_qlTimeCode** d) { return tc(s)->CopyTo(d); });
     }},
    {.name = "CopyAttributeTo", .id = 0x60030008, .kind = DispMethod, .params = kDist, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) {
         return withTimeCodeArg(a[0], [&](_qlTimeCode** d) { return tc(s)->CopyAttributeTo(d); });
     }},
    {.name = "IsSameAttribute", .id = 0x60030009, .kind = DispMethod, .result = VT_BOOL, .params = kDist,
     .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT* r) {
         return withTimeCodeArg(a[0], [&](_qlTimeCode** d) { return tc(s)->IsSameAttribute(d, &r->boolVal); });
     }},
    {.name = "TimeCodeStringFormat", .id = 0x68030004, .kind = DispGet, .result = VT_I4,
     .call = [](void* s, VARIANT*, VARIANT* r) { return tc(s)->get_TimeCodeStringFormat(&r->lVal); }},
    {.name = "RadixOfFrame", .id = 0x68030003, .kind = DispGet, .result = VT_I4,
     .call = [](void* s, VARIANT*, VARIANT* r) { return tc(s)->get_RadixOfFrame(&r->lVal); }},
    {.name = "PictureNumber", .id = 0x68030002, .kind = DispGet, .result = VT_I4,
     .call = [](void* s, VARIANT*, VARIANT* r) { return tc(s)->get_PictureNumber(&r->lVal); }},
    {.name = "PictureNumber", .id = 0x68030002, .kind = DispLet, .params = kPicture, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return tc(s)->put_PictureNumber(a[0].lVal); }},
    {.name = "TimeCodeString", .id = 0x68030001, .kind = DispGet, .result = VT_BSTR,
     .call = [](void* s, VARIANT*, VARIANT* r) { return tc(s)->get_TimeCodeString(&r->bstrVal); }},
    {.name = "TimeCodeString", .id = 0x68030001, .kind = DispLet, .params = kText, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return tc(s)->put_TimeCodeString(a[0].bstrVal); }},
    {.name = "FiledJudge", .id = 0x68030000, .kind = DispGet, .result = VT_I4,
     .call = [](void* s, VARIANT*, VARIANT* r) { return tc(s)->get_FiledJudge(&r->lVal); }},
};

} // namespace

const DispTable& _qlTimeCode::dispatchTable()
{
    static const DispTable table{kMembers, std::size(kMembers)};
    return table;
}

ComPtr<_qlTimeCode> newTimeCode()
{
    return ComPtr<_qlTimeCode>::adopt(makeObject<TimeCodeObject>().detach());
}

namespace apputil {
HRESULT createTimeCodeObject(IUnknown* outer, REFIID iid, void** out)
{
    // outer, iid and out are handed to createObject unchanged.
    return createObject<TimeCodeObject>(outer, iid, out);
}
} // namespace apputil

} // namespace ql

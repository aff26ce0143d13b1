/*
 * Wraps one IDispatch pointer and makes late-bound calls on it. Member names become DISPIDs
 * through GetIDsOfNames, and invoke packs the arguments into DISPPARAMS and calls Invoke. get,
 * put, putRef and call differ only in their dispatch flags and in whether a value or a result goes
 * along. items asks for DISPID_NEWENUM and drains the IEnumVARIANT that comes back. m_argErr is
 * cleared at the start of every invoke and set only when Invoke fails.
 */
#include "platform/com/autoclient.h"

#include "platform/com/create.h"
#include "platform/com/enumvariant.h"
#include "platform/text/encoding.h"

namespace ql {

namespace {

// Enough for any real collection; stops an enumerator that never ends.
constexpr size_t kMaxItems = size_t(1) << 20;

} // namespace

HRESULT AutomationClient::create(std::string_view progId, AutomationClient* out)
{
    if (!out)
        return E_POINTER;
    // Cleared before creating, so a failed creation leaves out without any earlier object.
    out->reset();
    return createInstance(progId, nullptr, IDispatch::iid, out->m_object.putVoid());
}

HRESULT AutomationClient::fromVariant(const VARIANT& v, AutomationClient* out)
{
    if (!out)
        return E_POINTER;
    out->reset();
    Variant value;
    // VariantCopyInd follows a VT_BYREF variant to the value it points at, so an object passed by
    // reference is accepted as well.
    HRESULT hr = VariantCopyInd(&value, &v);
    if (FAILED(hr))
        return hr;
    // A null pointer of either kind is a type mismatch, not an empty client; a VT_UNKNOWN counts
    // only if it then answers IDispatch.
    if ((value.vt != VT_DISPATCH && value.vt != VT_UNKNOWN) || !value.punkVal)
        return DISP_E_TYPEMISMATCH;
    return value.punkVal->QueryInterface(IDispatch::iid, out->m_object.putVoid());
}

HRESULT AutomationClient::idOf(std::string_view name, DISPID* out) const
{
    if (!out)
        return E_POINTER;
    *out = DISPID_UNKNOWN;
    // out is set to DISPID_UNKNOWN before this check, so the caller sees that value even when no
    // object is held.
    if (!m_object)
        return E_POINTER;
    std::u16string wide = utf8ToUtf16(name);
    const OLECHAR* names[] = {wide.c_str()};
    // OLECHAR is char16_t, which is why the UTF-8 name is converted to UTF-16 before the lookup
    // with locale 0.
    return m_object->GetIDsOfNames(GUID_NULL, names, 1, 0, out);
}

HRESULT AutomationClient::invoke(DISPID id, WORD flags, std::initializer_list<Variant> args,
                                 const Variant* value, Variant* result)
{
    // Reset first, so lastArgError describes only the most recent call.
    m_argErr = 0;
    // Reversed order, the value of a put first; the VARIANTs are borrowed for the call.
    std::vector<VARIANT> rgvarg;
    // One extra slot holds the value of a put.
    rgvarg.reserve(args.size() + 1);
    // Example: put("Item", v, {a, b}) builds rgvarg = {v, b, a}, with the value at index 0
    // followed by the index arguments in reverse.
    if (value)
        rgvarg.push_back(*value);
    for (auto it = std::rbegin(args); it != std::rend(args); ++it)
        rgvarg.push_back(*it);
    // dp points at putId, so putId must live until Invoke returns.
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS dp;
    dp.rgvarg = rgvarg.empty() ? nullptr : rgvarg.data();
    dp.cArgs = UINT(rgvarg.size());
    // Invoke passes the value of a property put or putRef as the single named argument
    // DISPID_PROPERTYPUT.
    if (value) {
        dp.rgdispidNamedArgs = &putId;
        dp.cNamedArgs = 1;
    }
    VARIANT out;
    VariantInit(&out);
    EXCEPINFO info;
    UINT argErr = 0;
    // A result slot is passed only when the caller asked for one.
    HRESULT hr = m_object->Invoke(id, GUID_NULL, 0, flags, &dp, result ? &out : nullptr, &info, &argErr);
    // The member's own HRESULT replaces DISP_E_EXCEPTION; a zero scode becomes E_FAIL, so the
    // failure is never lost.
    if (hr == DISP_E_EXCEPTION)
        hr = info.scode ? info.scode : E_FAIL;
    clearExcepInfo(&info);
    // On failure the index of the bad argument is kept, and anything Invoke left in out is
    // released.
    if (FAILED(hr)) {
        m_argErr = argErr;
        VariantClear(&out);
        return hr;
    }
    if (result)
        *result = Variant::adopt(out);
    return hr;
}

HRESULT AutomationClient::invokeByName(std::string_view name, WORD flags, std::initializer_list<Variant> args,
                                       const Variant* value, Variant* result)
{
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = idOf(name, &id);
    if (FAILED(hr))
        return hr;
    return invoke(id, flags, args, value, result);
}

HRESULT AutomationClient::get(std::string_view name, Variant* result, std::initializer_list<Variant> args)
{
    if (!result)
        return E_POINTER;
    return invokeByName(name, DISPATCH_PROPERTYGET, args, nullptr, result);
}

HRESULT AutomationClient::put(std::string_view name, const Variant& value, std::initializer_list<Variant> index)
{
    return invokeByName(name, DISPATCH_PROPERTYPUT, index, &value, nullptr);
}

HRESULT AutomationClient::putRef(std::string_view name, const Variant& value)
{
    return invokeByName(name, DISPATCH_PROPERTYPUTREF, {}, &value, nullptr);
}

HRESULT AutomationClient::call(std::string_view name, std::initializer_list<Variant> args, Variant* result)
{
    // The combined flags let a name that is a property be called like a method.
    return invokeByName(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, nullptr, result);
}

HRESULT AutomationClient::items(std::vector<Variant>* out)
{
    if (!out)
        return E_POINTER;
    out->clear();
    if (!m_object)
        return E_POINTER;
    Variant enumVar;
    // _NewEnum is requested with both method and property-get flags.
    HRESULT hr = invoke(DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, nullptr, &enumVar);
    if (FAILED(hr))
        return hr;
    // The enumerator must arrive as a non-null IUnknown or IDispatch pointer.
    if ((enumVar.vt != VT_UNKNOWN && enumVar.vt != VT_DISPATCH) || !enumVar.punkVal)
        return DISP_E_TYPEMISMATCH;
    ComPtr<IEnumVARIANT> e;
    hr = enumVar.punkVal->QueryInterface(IEnumVARIANT::iid, e.putVoid());
    if (FAILED(hr))
        return hr;
    for (;;) {
        VARIANT item;
        ULONG fetched = 0;
        // Items are fetched one at a time; fetched == 0 marks the end and returns S_OK with
        // everything gathered so far.
        hr = e->Next(1, &item, &fetched);
        if (FAILED(hr))
            return hr;
        if (fetched == 0)
            return S_OK;
        // kMaxItems is 2^20 = 1048576. Once that many items are held, the item just fetched is
        // released and E_FAIL is returned, leaving the items already collected in out.
        if (out->size() >= kMaxItems) {
            VariantClear(&item);
            return E_FAIL;
        }
        out->push_back(Variant::adopt(item));
    }
}

} // namespace ql

// qlKvdObjects, qlKvdGraphs and qlKvdRegions: snapshot lists of item references. They differ only
// in the item interface and in Remove.
#include <optional>
#include <vector>

#include "kvddatacontrol/wrappers.h"
#include "platform/com/enumvariant.h"
#include "platform/com/object.h"

namespace ql::kvd {

namespace {

// The 1-based index of an integer VARIANT, at its type's width and sign; nullopt for any other
// type. A by-reference integer counts as its value.
std::optional<int64_t> integerIndex(const VARIANT& v)
{
    // A VARIANT that holds a reference to another VARIANT is followed one level, so an index
    // passed by reference from a script still counts as an integer.
    const VARIANT* p = &v;
    if (p->vt == (VT_BYREF | VT_VARIANT))
        p = p->pvarVal;
    // A by-reference VARIANT with a null target is no index at all.
    if (!p)
        return std::nullopt;
    // The by-reference bit is masked off for the switch and decides only whether the value is read
    // through the pointer; for example, VT_I4 | VT_BYREF pointing at 3 gives 3.
    const bool byRef = (p->vt & VT_BYREF) != 0;
    // Each integer type widens into int64_t with its own sign, so a VT_UI4 of 4294967295 stays
    // that large instead of turning into -1. Strings, floating types and VT_I8 give nullopt, so
    // "2" or 2.0 is no index.
    switch (p->vt & ~VT_BYREF) {
    case VT_I1: return byRef ? *p->pcVal : p->cVal;
    case VT_UI1: return byRef ? *p->pbVal : p->bVal;
    case VT_I2: return byRef ? *p->piVal : p->iVal;
    case VT_UI2: return byRef ? *p->puiVal : p->uiVal;
    case VT_I4: return byRef ? *p->plVal : p->lVal;
    case VT_UI4: return byRef ? *p->pulVal : p->ulVal;
    case VT_INT: return byRef ? *p->pintVal : p->intVal;
    case VT_UINT: return byRef ? *p->puintVal : p->uintVal;
    default: return std::nullopt;
    }
}

// Collection is the interface, Entry the entries' interface. Remove: E_NOTIMPL for objects; S_OK
// (nothing removed) for graphs and regions.
template <class Collection, class Entry, bool RemoveNotImplemented>
class CollectionObject final : public ComObject<DispatchOf<Collection>, SupportErrorInfoFor<Collection>> {
public:
    using Base = ComObject<DispatchOf<Collection>, SupportErrorInfoFor<Collection>>;
    explicit CollectionObject(IUnknown* outer = nullptr) : Base(outer) {}

    // The items are passed to the enumerator without AddRef and the temporary array is dropped
    // without VariantClear, so the references stay with m_items. The enumeration shows the list as
    // it is at this call.
    HRESULT get__NewEnum(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        std::vector<VARIANT> items(m_items.size());
        for (size_t i = 0; i < m_items.size(); ++i) {
            items[i].vt = VT_DISPATCH;
            items[i].pdispVal = m_items[i].get(); // borrowed: the enumerator copies
        }
        IEnumVARIANT* e = nullptr;
        HRESULT hr = createVariantEnumerator(items.data(), items.size(), &e);
        *out = e;
        return hr;
    }
    // The count is cut to 32 bits, which is the width the interface answers in.
    HRESULT get_Count(int32_t* out) override
    {
        if (!out)
            return E_POINTER;
        *out = int32_t(m_items.size());
        return S_OK;
    }
    // Indices are 1-based: with three items, 3 gives m_items[2] and 0 or 4 gives E_FAIL. The sign
    // is checked before the unsigned cast, so -1 never wraps to a huge index. QueryInterface gives
    // the caller its own reference.
    HRESULT Item(const VARIANT& index, Entry** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const auto i = integerIndex(index);
        if (!i || *i < 1 || uint64_t(*i) > m_items.size())
            return E_FAIL;
        return m_items[size_t(*i - 1)]->QueryInterface(Entry::iid, reinterpret_cast<void**>(out));
    }
    // Duplicates are kept, so the same item added twice is counted twice.
    HRESULT Add(Entry* item) override
    {
        if (!item)
            return E_POINTER;
        try {
            m_items.emplace_back(item);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // Any integer, even one beyond the count, answers S_OK for graphs and regions. Only a
    // non-integer index answers E_FAIL.
    HRESULT Remove(const VARIANT& index) override
    {
        if (RemoveNotImplemented)
            return E_NOTIMPL;
        return integerIndex(index) ? S_OK : E_FAIL;
    }

private:
    // Kept in the order of Add; Item and the enumerator walk this order.
    std::vector<ComPtr<Entry>> m_items;
};

using ObjectsObject = CollectionObject<IqlKvdObjects, IqlKvdObject, true>;
using GraphsObject = CollectionObject<IqlKvdGraphs, IqlKvdGraph, false>;
using RegionsObject = CollectionObject<IqlKvdRegions, IqlKvdRegion, false>;

} // namespace

HRESULT createObjectsObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<ObjectsObject>(outer, iid, out);
}
HRESULT createGraphsObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<GraphsObject>(outer, iid, out);
}
HRESULT createRegionsObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<RegionsObject>(outer, iid, out);
}

// detach hands the reference that makeObject's holder owned to adopt, so the count is raised only
// once.
ComPtr<IqlKvdObjects> newKvdObjects()
{
    return ComPtr<IqlKvdObjects>::adopt(makeObject<ObjectsObject>().detach());
}
ComPtr<IqlKvdGraphs> newKvdGraphs()
{
    return ComPtr<IqlKvdGraphs>::adopt(makeObject<GraphsObject>().detach());
}
ComPtr<IqlKvdRegions> newKvdRegions()
{
    return ComPtr<IqlKvdRegions>::adopt(makeObject<RegionsObject>().detach());
}

} // namespace ql::kvd

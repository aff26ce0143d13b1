// A module built only for the tests: two automation classes, a bag (a collection with properties,
// an optional and a by-reference parameter) and its items (aggregatable), with the four exports.
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/enumvariant.h"
#include "platform/com/module.h"
#include "platform/tests/com_testmodule/testmodule_ids.h"

namespace {

using ql::DispGet;
using ql::DispLet;
using ql::DispMethod;
using ql::DispSet;

// Dispatch interface of the item. Its getters and setters are reached by name through the table
// that dispatchTable returns, which maps each name and kind to one of these virtuals.
struct ITestItem : IDispatch {
    static constexpr IID iid{0x9dde702b, 0xbb4c, 0x48df, {0x92, 0xfe, 0xb8, 0x10, 0xcc, 0x7e, 0x7b, 0x7b}};
    static const ql::DispTable& dispatchTable();
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    virtual HRESULT get_Value(int32_t* out) = 0;
    virtual HRESULT put_Value(int32_t value) = 0;
};

struct ITestBag : IDispatch {
    static constexpr IID iid{0x06f00791, 0xa96d, 0x46d4, {0xbc, 0x83, 0x2a, 0x76, 0x57, 0x83, 0x9b, 0x4f}};
    static const ql::DispTable& dispatchTable();
    virtual HRESULT get_Caption(BSTR* out) = 0;
    virtual HRESULT put_Caption(BSTR value) = 0;
    virtual HRESULT get_Scale(double* out) = 0;
    virtual HRESULT put_Scale(double value) = 0;
    virtual HRESULT get_Owner(IDispatch** out) = 0;
    virtual HRESULT putref_Owner(IDispatch* value) = 0;
    virtual HRESULT get_Count(int32_t* out) = 0;
    virtual HRESULT Item(VARIANT index, IDispatch** out) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;
    virtual HRESULT Add(BSTR name, int32_t value, IDispatch** out) = 0;
    virtual HRESULT Tally(int32_t* count, BSTR suffix, BSTR* out) = 0;
    virtual HRESULT Fail(int32_t code) = 0;
};

// The outer pointer goes to ComObject so that an Item can live inside another object. kClasses
// allows aggregation only for this class.
class Item final : public ql::ComObject<ql::DispatchOf<ITestItem>> {
public:
    explicit Item(IUnknown* outer = nullptr) : ComObject(outer) {}

    // Each call allocates a new BSTR holding a copy of m_name, and the caller must free it.
    HRESULT get_Name(BSTR* out) override
    {
        *out = ql::bstrFromUtf16(m_name.view());
        return S_OK;
    }
    HRESULT put_Name(BSTR value) override
    {
        // The caller keeps ownership of value, and the item stores its own copy of the text.
        m_name = ql::Bstr(ql::bstrView(value));
        return S_OK;
    }
    HRESULT get_Value(int32_t* out) override
    {
        *out = m_value;
        return S_OK;
    }
    HRESULT put_Value(int32_t value) override
    {
        m_value = value;
        return S_OK;
    }

private:
    ql::Bstr m_name;
    int32_t m_value = 0;
};

// Bag adds error-info support for ITestBag on top of the dispatch layer. It keeps its items as
// IDispatch pointers, in the order they were added.
class Bag final : public ql::ComObject<ql::DispatchOf<ITestBag>, ql::SupportErrorInfoFor<ITestBag>> {
public:
    HRESULT get_Caption(BSTR* out) override
    {
        *out = ql::bstrFromUtf16(m_caption.view());
        return S_OK;
    }
    HRESULT put_Caption(BSTR value) override
    {
        m_caption = ql::Bstr(ql::bstrView(value));
        return S_OK;
    }
    HRESULT get_Scale(double* out) override
    {
        *out = m_scale;
        return S_OK;
    }
    HRESULT put_Scale(double value) override
    {
        m_scale = value;
        return S_OK;
    }
    HRESULT get_Owner(IDispatch** out) override
    {
        *out = ql::ComPtr<IDispatch>(m_owner).detach();
        return S_OK;
    }
    HRESULT putref_Owner(IDispatch* value) override
    {
        // Replaces any previous owner, and a null value clears it.
        m_owner = ql::ComPtr<IDispatch>(value);
        return S_OK;
    }
    HRESULT get_Count(int32_t* out) override
    {
        *out = int32_t(m_items.size());
        return S_OK;
    }
    HRESULT Item(VARIANT index, IDispatch** out) override
    {
        VARIANT i;
        VariantInit(&i);
        // The index is coerced to I4 first, so 2, 2.0 or the text "2" all select the second item.
        // Indexes are one-based: with three items only 1 to 3 pass, and 0 or 4 give E_INVALIDARG.
        if (FAILED(VariantChangeType(&i, &index, 0, VT_I4)) || i.lVal < 1 || size_t(i.lVal) > m_items.size())
            return E_INVALIDARG;
        *out = ql::ComPtr<IDispatch>(m_items[size_t(i.lVal) - 1].get()).detach();
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown** out) override
    {
        // Each stored item is wrapped in a Variant in a local vector that ends with this call. The
        // enumerator is built from that array.
        std::vector<ql::Variant> items;
        for (const auto& item : m_items)
            items.emplace_back(item.get());
        IEnumVARIANT* e = nullptr;
        HRESULT hr = ql::createVariantEnumerator(items.data(), items.size(), &e);
        *out = e;
        return hr;
    }
    HRESULT Add(BSTR name, int32_t value, IDispatch** out) override
    {
        // New items are never aggregated here. A failed creation is reported as E_OUTOFMEMORY
        // before anything is added.
        auto item = ql::makeObject<::Item>();
        if (!item)
            return E_OUTOFMEMORY;
        // put_Name copies the text, so the caller still owns name.
        item->put_Name(name);
        item->put_Value(value);
        // The cast goes through ITestItem so that the stored IDispatch is the one the item's
        // dispatch table serves.
        m_items.emplace_back(static_cast<IDispatch*>(static_cast<ITestItem*>(item.get())));
        *out = ql::ComPtr<IDispatch>(m_items.back().get()).detach();
        return S_OK;
    }
    // count is the caller's by-reference variable: if it holds 3 and the bag has two items, it
    // ends at 5. The result joins caption and suffix, so caption "Box" with suffix "!" gives
    // "Box!".
    HRESULT Tally(int32_t* count, BSTR suffix, BSTR* out) override
    {
        *count += int32_t(m_items.size());
        *out = ql::bstrFromUtf16(std::u16string(m_caption.view()) + std::u16string(ql::bstrView(suffix)));
        return S_OK;
    }
    // The given number is returned as the HRESULT, so a test can make a call fail with any code it
    // picks.
    HRESULT Fail(int32_t code) override { return code; }

private:
    ql::Bstr m_caption;
    double m_scale = 1.0;
    ql::ComPtr<IDispatch> m_owner;
    std::vector<ql::ComPtr<IDispatch>> m_items;
};

// The dispatch lambdas receive the object as void*, and this casts it back, so whatever is passed
// in must be an ITestItem pointer.
ITestItem* item(void* self)
{
    return static_cast<ITestItem*>(self);
}

// Same as item, for the bag's table.
ITestBag* bag(void* self)
{
    return static_cast<ITestBag*>(self);
}

const ql::DispParam kItemName[] = {{"strName", VT_BSTR}};
const ql::DispParam kItemValue[] = {{"lngValue", VT_I4}};

// Name uses DISPID_VALUE, which makes it the item's default member. A getter and a setter share a
// name and id and differ only by kind. Each getter writes straight into the union member named by
// its result type.
const ql::DispMember kItemMembers[] = {
    {.name = "Name", .id = DISPID_VALUE, .kind = DispGet, .result = VT_BSTR,
     .call = [](void* s, VARIANT*, VARIANT* r) { return item(s)->get_Name(&r->bstrVal); }},
    {.name = "Name", .id = DISPID_VALUE, .kind = DispLet, .params = kItemName, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return item(s)->put_Name(a[0].bstrVal); }},
    {.name = "Value", .id = 1, .kind = DispGet, .result = VT_I4,
     .call = [](void* s, VARIANT*, VARIANT* r) { return item(s)->get_Value(&r->lVal); }},
    {.name = "Value", .id = 1, .kind = DispLet, .params = kItemValue, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return item(s)->put_Value(a[0].lVal); }},
};

const ql::DispParam kCaption[] = {{"strCaption", VT_BSTR}};
const ql::DispParam kScale[] = {{"dblScale", VT_R8}};
const ql::DispParam kOwner[] = {{"objOwner", VT_DISPATCH}};
const ql::DispParam kIndex[] = {{"vntIndex", VT_VARIANT}};
// lngValue is the optional parameter of Add and carries 7 in its entry. In kTally, the optional
// strSuffix carries "!" the same way.
const ql::DispParam kAdd[] = {{"strName", VT_BSTR}, {"lngValue", VT_I4, true, 7}};
// lngCount is passed by reference, so its lambda passes a[0].plVal and Tally writes back into the
// caller's variable.
const ql::DispParam kTally[] = {{"lngCount", VT_BYREF | VT_I4}, {"strSuffix", VT_BSTR, true, 0, "!"}};
const ql::DispParam kFail[] = {{"lngCode", VT_I4}};

// Properties use ids from 0x68030001 and methods from 0x60030001. Item takes DISPID_VALUE as the
// default member, and _NewEnum takes DISPID_NEWENUM for enumeration. Owner pairs its getter with a
// DispSet setter, which assigns by reference rather than by value.
const ql::DispMember kBagMembers[] = {
    {.name = "Caption", .id = 0x68030001, .kind = DispGet, .result = VT_BSTR,
     .call = [](void* s, VARIANT*, VARIANT* r) { return bag(s)->get_Caption(&r->bstrVal); },
     .help = "表題を設定します。値の取得も可能です。"},
    {.name = "Caption", .id = 0x68030001, .kind = DispLet, .params = kCaption, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return bag(s)->put_Caption(a[0].bstrVal); },
     .help = "表題を設定します。値の取得も可能です。"},
    {.name = "Scale", .id = 0x68030002, .kind = DispGet, .result = VT_R8,
     .call = [](void* s, VARIANT*, VARIANT* r) { return bag(s)->get_Scale(&r->dblVal); }},
    {.name = "Scale", .id = 0x68030002, .kind = DispLet, .params = kScale, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return bag(s)->put_Scale(a[0].dblVal); }},
    {.name = "Owner", .id = 0x68030003, .kind = DispGet, .result = VT_DISPATCH,
     .call = [](void* s, VARIANT*, VARIANT* r) { return bag(s)->get_Owner(&r->pdispVal); }},
    {.name = "Owner", .id = 0x68030003, .kind = DispSet, .params = kOwner, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return bag(s)->putref_Owner(a[0].pdispVal); }},
    {.name = "Count", .id = 1, .kind = DispGet, .result = VT_I4,
     .call = [](void* s, VARIANT*, VARIANT* r) { return bag(s)->get_Count(&r->lVal); }},
    {.name = "Item", .id = DISPID_VALUE, .kind = DispMethod, .result = VT_DISPATCH, .params = kIndex,
     .paramCount = 1, .call = [](void* s, VARIANT* a, VARIANT* r) { return bag(s)->Item(a[0], &r->pdispVal); }},
    {.name = "_NewEnum", .id = DISPID_NEWENUM, .kind = DispGet, .result = VT_UNKNOWN,
     .call = [](void* s, VARIANT*, VARIANT* r) { return bag(s)->get__NewEnum(&r->punkVal); }},
    {.name = "Add", .id = 0x60030001, .kind = DispMethod, .result = VT_DISPATCH, .params = kAdd,
     .paramCount = 2,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return bag(s)->Add(a[0].bstrVal, a[1].lVal, &r->pdispVal); }},
    {.name = "Tally", .id = 0x60030002, .kind = DispMethod, .result = VT_BSTR, .params = kTally,
     .paramCount = 2,
     .call = [](void* s, VARIANT* a, VARIANT* r) { return bag(s)->Tally(a[0].plVal, a[1].bstrVal, &r->bstrVal); }},
    {.name = "Fail", .id = 0x60030003, .kind = DispMethod, .params = kFail, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return bag(s)->Fail(a[0].lVal); }},
};

// The bag registers with threading model "Both" and the item with "Apartment". Only the item
// allows aggregation and adds the extra registry lines from comtest::kItemExtras.
const ql::ClassEntry kClasses[] = {
    {.clsid = comtest::kBagClsid, .name = "Test bag", .progId = comtest::kBagProgId,
     .versionIndependentProgId = comtest::kBagIndependentProgId, .threadingModel = "Both",
     .create = &ql::createObject<Bag>},
    {.clsid = comtest::kItemClsid, .name = "Test item", .progId = comtest::kItemProgId,
     .versionIndependentProgId = comtest::kItemIndependentProgId, .threadingModel = "Apartment",
     .create = &ql::createObject<Item>, .aggregation = ql::Aggregation::Allow,
     .extras = comtest::kItemExtras, .extraCount = std::size(comtest::kItemExtras)},
};

} // namespace

const ql::DispTable& ITestItem::dispatchTable()
{
    // A function-local static builds the table once, on first use, and every later call returns
    // the same object.
    static const ql::DispTable table{kItemMembers, std::size(kItemMembers)};
    return table;
}

const ql::DispTable& ITestBag::dispatchTable()
{
    static const ql::DispTable table{kBagMembers, std::size(kBagMembers)};
    return table;
}

// Generates the module's exports from kClasses, including the register and unregister entries that
// com_regtool looks up by name.
QL_COM_MODULE_EXPORTS(kClasses)

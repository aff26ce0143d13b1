/*
 * Enumerates the video compressor category as monikers. The list is built from the system filter
 * table, for entries flagged as video compressors, and from class registry records whose
 * FilterCategory extra names that category. Each enumerator keeps its own copy of the list taken
 * when it was created. Each moniker it hands out creates the filter by its CLSID when bound to an
 * object. Bound to storage, it gives a read-only property bag that answers FriendlyName and CLSID.
 */
#include "platform/media/devenum.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "platform/com/registry.h"
#include "platform/media/systemfilters.h"
#include "platform/text/encoding.h"

namespace ql::media {

namespace {

constexpr const char* kCategoryKey = "FilterCategory";

struct DeviceEntry {
    CLSID clsid;
    std::u16string name;
};

class DeviceProperties final : public ComObject<IPropertyBag> {
public:
    explicit DeviceProperties(const DeviceEntry& entry) : m_entry(entry) {}

    HRESULT Read(const OLECHAR* name, VARIANT* value, IErrorLog*) override
    {
        if (!name || !value)
            return E_POINTER;
        // The value must be empty or already a BSTR, which is then replaced.
        if (value->vt != VT_EMPTY && value->vt != VT_BSTR)
            return E_INVALIDARG;
        std::u16string text;
        if (equalsName(name, u"FriendlyName"))
            text = m_entry.name;
        else if (equalsName(name, u"CLSID"))
            text = utf8ToUtf16(guidToString(m_entry.clsid));
        else
            return E_INVALIDARG;
        // The old value is cleared only after the new string has been allocated, so a failure
        // leaves the caller's variant untouched.
        BSTR b = SysAllocStringLen(text.data(), UINT(text.size()));
        if (!b)
            return E_OUTOFMEMORY;
        VariantClear(value);
        value->vt = VT_BSTR;
        value->bstrVal = b;
        return S_OK;
    }
    HRESULT Write(const OLECHAR*, VARIANT*) override { return E_ACCESSDENIED; }

private:
    // The comparison is exact and case-sensitive.
    static bool equalsName(const OLECHAR* a, const char16_t* b) { return std::u16string_view(a) == b; }
    DeviceEntry m_entry;
};

class DeviceMoniker final : public ComObject<IMoniker> {
public:
    explicit DeviceMoniker(DeviceEntry entry) : m_entry(std::move(entry)) {}

    HRESULT BindToObject(void*, IMoniker*, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        return CreateMediaObject(m_entry.clsid, nullptr, iid, out);
    }
    HRESULT BindToStorage(void*, IMoniker*, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // A fresh bag is made for each call, holding its own copy of the entry.
        auto bag = makeObject<DeviceProperties>(m_entry);
        if (!bag)
            return E_OUTOFMEMORY;
        return bag->QueryInterface(iid, out);
    }

private:
    DeviceEntry m_entry;
};

class MonikerEnumerator final : public ComObject<IEnumMoniker> {
public:
    MonikerEnumerator(std::vector<DeviceEntry> entries, size_t position)
        : m_entries(std::move(entries)), m_position(position)
    {
    }

    HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override
    {
        if (!monikers)
            return E_POINTER;
        // When more than one moniker is asked for, there must be somewhere to report how many came
        // back.
        if (count > 1 && !fetched)
            return E_INVALIDARG;
        ULONG got = 0;
        while (got < count && m_position < m_entries.size()) {
            auto m = makeObject<DeviceMoniker>(m_entries[m_position]);
            // A moniker that cannot be created ends the batch early without advancing past its
            // entry, and the shortfall shows as S_FALSE.
            if (!m)
                break;
            ++m_position;
            monikers[got++] = m.detach();
        }
        if (fetched)
            *fetched = got;
        // For example, with 3 entries, position 2 and count 2, one moniker is returned with
        // S_FALSE.
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        // The position is clamped to the end of the list. With 3 entries, position 1 and a skip of
        // 5, the position becomes 3 and the result is S_FALSE.
        m_position = std::min(m_entries.size(), m_position + count);
        return m_position < m_entries.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumMoniker** out) override
    {
        if (!out)
            return E_POINTER;
        // The clone gets its own copy of the list and the same position, so the two advance
        // independently.
        auto clone = makeObject<MonikerEnumerator>(m_entries, m_position);
        if (!clone)
            return E_OUTOFMEMORY;
        *out = clone.detach();
        return S_OK;
    }

private:
    std::vector<DeviceEntry> m_entries;
    size_t m_position;
};

std::vector<DeviceEntry> videoCompressors()
{
    std::vector<DeviceEntry> list;
    for (const SystemFilterEntry& e : systemFilters()) {
        // System filters come first and keep their table name; a null name becomes empty.
        if (e.flags & kSystemFilterVideoCompressor)
            list.push_back({e.clsid, utf8ToUtf16(e.name ? e.name : "")});
    }
    for (const ClassRecord& record : ClassRegistry::fromEnvironment().all()) {
        const bool listed = std::any_of(record.extras.begin(), record.extras.end(), [](const auto& kv) {
            if (kv.first != kCategoryKey)
                return false;
            auto category = guidFromString(kv.second);
            return category && *category == CLSID_VideoCompressorCategory;
        });
        // A registry record for a CLSID already in the system table is skipped, so each filter
        // appears once.
        if (!listed || findSystemFilter(record.clsid))
            continue;
        list.push_back({record.clsid, utf8ToUtf16(record.name)});
    }
    return list;
}

class SystemDeviceEnum final : public ComObject<ICreateDevEnum> {
public:
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Other categories answer S_FALSE with a null enumerator, as does a category with no
        // entries.
        if (!(category == CLSID_VideoCompressorCategory))
            return S_FALSE;
        try {
            std::vector<DeviceEntry> entries = videoCompressors();
            if (entries.empty())
                return S_FALSE;
            auto e = makeObject<MonikerEnumerator>(std::move(entries), 0);
            if (!e)
                return E_OUTOFMEMORY;
            *out = e.detach();
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
};

} // namespace

HRESULT createSystemDeviceEnum(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<SystemDeviceEnum>(outer, iid, out);
}

} // namespace ql::media

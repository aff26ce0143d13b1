/*
 * Enumerates a fixed set of VARIANTs: createVariantEnumerator copies the items, dereferencing
 * by-reference ones, into a snapshot held by shared_ptr, and each VariantEnumerator walks it with
 * its own position. Clone shares the snapshot and copies the position, so clones advance
 * independently over the same values, and later changes to the caller's array are not seen.
 */
#include "platform/com/enumvariant.h"

#include <memory>
#include <vector>

#include "platform/com/object.h"

namespace ql {

namespace {

using Snapshot = std::vector<Variant>;

class VariantEnumerator final : public ComObject<IEnumVARIANT> {
public:
    VariantEnumerator(std::shared_ptr<const Snapshot> items, size_t position)
        : m_items(std::move(items)), m_position(position)
    {
    }

    HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override
    {
        if (fetched)
            *fetched = 0;
        if (count == 0)
            return S_OK;
        // Without fetched the caller cannot learn how many items came back, so only a single-item
        // request may omit it.
        if (!items || (!fetched && count != 1))
            return E_POINTER;
        ULONG done = 0;
        for (; done < count && m_position < m_items->size(); ++done) {
            VariantInit(&items[done]);
            HRESULT hr = VariantCopy(&items[done], &(*m_items)[m_position]);
            // A failed copy clears the items already written in this call before returning the
            // error.
            if (FAILED(hr)) {
                for (ULONG i = 0; i < done; ++i)
                    VariantClear(&items[i]);
                return hr;
            }
            ++m_position;
        }
        if (fetched)
            *fetched = done;
        // Running out early answers S_FALSE with *fetched giving the number filled; with 2 items
        // left and count 5, fetched is 2.
        return done == count ? S_OK : S_FALSE;
    }

    HRESULT Skip(ULONG count) override
    {
        size_t left = m_items->size() - m_position;
        // Skipping past the end parks the enumerator there: size 5, position 3 and Skip(4) leave
        // position 5 and answer S_FALSE.
        if (count > left) {
            m_position = m_items->size();
            return S_FALSE;
        }
        m_position += count;
        return S_OK;
    }

    HRESULT Reset() override
    {
        m_position = 0;
        return S_OK;
    }

    HRESULT Clone(IEnumVARIANT** out) override
    {
        if (!out)
            return E_POINTER;
        auto copy = makeObject<VariantEnumerator>(m_items, m_position);
        *out = copy.detach();
        // A null object from makeObject is reported as E_OUTOFMEMORY.
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::shared_ptr<const Snapshot> m_items;
    size_t m_position;
};

} // namespace

HRESULT createVariantEnumerator(const VARIANT* items, size_t count, IEnumVARIANT** out)
{
    if (!out || (count && !items))
        return E_POINTER;
    *out = nullptr;
    try {
        auto snapshot = std::make_shared<Snapshot>();
        snapshot->reserve(count);
        for (size_t i = 0; i < count; ++i) {
            // By-reference items would point into the caller's storage: keep their values.
            Variant v;
            HRESULT hr = VariantCopyInd(&v, &items[i]);
            if (FAILED(hr))
                return hr;
            snapshot->push_back(std::move(v));
        }
        auto e = makeObject<VariantEnumerator>(std::move(snapshot), 0);
        *out = e.detach();
        // detach hands the caller the only reference to the new enumerator.
        return *out ? S_OK : E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace ql

#pragma once
// IEnumVARIANT: what a collection's _NewEnum (DISPID_NEWENUM) hands out, and a ready enumerator
// over a snapshot of values.
#include <cstddef>

#include "platform/base/export.h"
#include "platform/com/variant.h"

struct IEnumVARIANT : IUnknown {
    static constexpr IID iid{0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // Copies up to count items into items (each overwritten as uninitialised, owned by the caller
    // afterwards); S_OK when count were fetched, S_FALSE when the end came first. fetched may be
    // null only when count is 1.
    virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
    // S_FALSE when fewer than count items were left.
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    // A new enumerator at the same position.
    virtual HRESULT Clone(IEnumVARIANT** out) = 0;

protected:
    ~IEnumVARIANT() = default;
};

inline constexpr const IID& IID_IEnumVARIANT = IEnumVARIANT::iid;

namespace ql {

// A new enumerator over copies of items[0..count) taken now, so later changes of the collection
// do not reach it; its clones share the copies. Thread-safe to create; each enumerator is used by
// one thread at a time.
QLP_API HRESULT createVariantEnumerator(const VARIANT* items, size_t count, IEnumVARIANT** out);

} // namespace ql

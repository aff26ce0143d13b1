#pragma once
// One measurement series of a tracked object: a catalogue GUID, its display name and one double
// per frame. Missing values are KVD_VALUE_NAN. Items are made and owned by their object
// (cKvdObject::AddItem); not thread-safe, like the rest of the data set.
#include <cstdint>
#include <memory>

#include "kvddata/kvdtypes.h"
#include "platform/base/guid.h"

class KVDDATA_API cKvdItem {
public:
    // count values, all NaN. The name comes from the item catalogue (empty for an unknown GUID).
    // Throws std::bad_alloc when the values cannot be allocated.
    cKvdItem(const GUID& id, uint32_t count, bool isPublic);
    ~cKvdItem();
    // Two items never share one series.
    cKvdItem(const cKvdItem&) = delete;
    cKvdItem& operator=(const cKvdItem&) = delete;

    const GUID& GetID() const;
    const char* GetName() const;
    bool IsPublic() const;
    // The first of GetValueCount() contiguous values; null for a series of length 0.
    double* GetValuePtr();
    const double* GetValuePtr() const;
    uint32_t GetValueCount() const;
    void Fill(double value);

private:
    friend class cKvdObject;
    // Keeps the values first .. first + count - 1 as the new series 0 .. count - 1; values that
    // were not there become NaN. Throws std::bad_alloc when growing fails (the series is unchanged).
    void Refit(uint32_t first, uint32_t count);

    struct Record;
    std::unique_ptr<Record> m_record;
};

namespace kvd {
// The catalogue's display name of an item or object type GUID; "" when it is not in the catalogue.
const char* itemCatalogueName(const GUID& id);
} // namespace kvd

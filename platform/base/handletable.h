#pragma once
// Typed 32-bit handles for objects that cross a 32-bit export boundary. A handle is an id in a
// table, never a pointer: an unknown, stale or foreign id simply finds nothing.
//
// A table may carry a family tag (1..127): its ids then hold the tag in bits 24-30 and a 24-bit
// serial below, so an id handed out by one family's table is never found in another's.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace ql {

template <class T>
class HandleTable {
public:
    HandleTable() = default;
    // family 0 is untagged; 1..127 tag every id. Other values are a programming error.
    explicit HandleTable(uint8_t family) : m_family(family & 0x7f) {}

    uint8_t family() const { return m_family; }

    // The family an id claims (0 for an untagged or non-positive id).
    static uint8_t familyOf(int32_t id) { return id <= 0 ? 0 : uint8_t(uint32_t(id) >> 24); }

    // Registers the object and answers its new id: never 0 and never the id of a live object. Ids
    // count up from 1; after the last serial (INT32_MAX untagged, 2^24 - 1 tagged) the counter wraps
    // and skips ids still in use, so a freed id comes back only after a whole round of additions.
    // Answers 0 for a null object or a full table.
    int32_t add(std::shared_ptr<T> object)
    {
        if (!object)
            return 0;
        const int32_t last = lastSerial();
        std::lock_guard lock(m_lock);
        if (m_objects.size() >= size_t(last))
            return 0;
        int32_t serial = m_next;
        while (serial <= 0 || serial > last || m_objects.count(tagged(serial)))
            serial = serial <= 0 || serial >= last ? 1 : serial + 1;
        m_next = serial == last ? 1 : serial + 1;
        const int32_t id = tagged(serial);
        m_objects.emplace(id, std::move(object));
        return id;
    }

    std::shared_ptr<T> find(int32_t id) const
    {
        std::lock_guard lock(m_lock);
        auto it = m_objects.find(id);
        return it == m_objects.end() ? nullptr : it->second;
    }

    // Removes the id and answers the object (null for an unknown id).
    std::shared_ptr<T> remove(int32_t id)
    {
        std::lock_guard lock(m_lock);
        auto it = m_objects.find(id);
        if (it == m_objects.end())
            return nullptr;
        auto object = std::move(it->second);
        m_objects.erase(it);
        return object;
    }

    size_t size() const
    {
        std::lock_guard lock(m_lock);
        return m_objects.size();
    }

    // Test hook only: the serial the next add() starts from, so a test reaches the wrap without
    // 2^31 additions. Production code never calls it.
    void setNextIdForTest(int32_t next)
    {
        std::lock_guard lock(m_lock);
        m_next = next;
    }

private:
    int32_t lastSerial() const { return m_family ? (1 << 24) - 1 : INT32_MAX; }
    int32_t tagged(int32_t serial) const { return int32_t(uint32_t(m_family) << 24 | uint32_t(serial)); }

    mutable std::mutex m_lock;
    std::unordered_map<int32_t, std::shared_ptr<T>> m_objects;
    const uint8_t m_family = 0;
    int32_t m_next = 1;
};

} // namespace ql

#pragma once
// Typed 32-bit handles for objects that cross a 32-bit export boundary. A handle is an id in a
// table, never a pointer: an unknown, stale or foreign id simply finds nothing.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace ql {

template <class T>
class HandleTable {
public:
    // Registers the object and answers its new id: never 0 and never the id of a live object. Ids
    // count up from 1; after INT32_MAX the counter wraps and skips ids still in use, so a freed id
    // comes back only after 2^31 - 1 further additions. Answers 0 for a null object or a full table.
    int32_t add(std::shared_ptr<T> object)
    {
        if (!object)
            return 0;
        std::lock_guard lock(m_lock);
        if (m_objects.size() >= size_t(INT32_MAX))
            return 0;
        int32_t id = m_next;
        while (id <= 0 || m_objects.count(id))
            id = id <= 0 || id == INT32_MAX ? 1 : id + 1;
        m_next = id == INT32_MAX ? 1 : id + 1;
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

    // Test hook only: the counter the next add() starts from, so a test reaches the wrap without
    // 2^31 additions. Production code never calls it.
    void setNextIdForTest(int32_t next)
    {
        std::lock_guard lock(m_lock);
        m_next = next;
    }

private:
    mutable std::mutex m_lock;
    std::unordered_map<int32_t, std::shared_ptr<T>> m_objects;
    int32_t m_next = 1;
};

} // namespace ql

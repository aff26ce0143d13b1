// The model-object id table.
#include "kvddatacontrol/handles.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "kvddata/graph.h"
#include "kvddata/kvddata.h"
#include "kvddata/region.h"
#include "kvddata/stick.h"
#include "kvddata/tracer.h"
#include "platform/base/handletable.h"

namespace ql::kvd {

namespace {

// Tag of the server's ids ('K').
constexpr uint8_t kFamily = 0x4B;

// One entry per registered id. The lock is shared with every other entry of the same set, and
// owner is filled only for sets that makeSet registers.
struct Entry {
    ModelKind kind;
    void* address;
    cKvdData* set;
    std::weak_ptr<cKvdData> owner;
    SetLock lock; // the set's, shared by the entries of all its objects
};

class Table {
public:
    // Unloading the module (or the end of the process) destroys the table; the observer must not
    // stay behind, whatever objects a client leaked.
    ~Table() { cKvdData::RemoveDeletionObserver(&Table::deleted); }

    // A function-local static, built on first use. Its initialisation is thread-safe under the
    // language rules.
    static Table& instance()
    {
        static Table table;
        return table;
    }

    // An address that is already live answers its existing id, so a live object always gets the
    // same id. The answer is 0 for a null address, a full table, or a failed add.
    int32_t idOf(ModelKind kind, void* address, cKvdData* set, const std::shared_ptr<cKvdData>* owner = nullptr,
                 SetLock setLock = nullptr)
    {
        if (!address)
            return 0;
        std::lock_guard lock(m_lock);
        if (auto it = m_live.find(address); it != m_live.end())
            return it->second;
        // The cap is checked before anything is allocated. setIdTableSizeForTest can lower it, for
        // example to 1, so that the second distinct address already gets 0.
        if (m_ids.size() >= m_size)
            return 0;
        // Every object shares its set's lock, found through the set's own entry in m_live. A set
        // with no entry gets a new lock of its own.
        if (!setLock) {
            // Objects take their set's lock; a set the server never registered gets one alone.
            auto known = m_live.find(set);
            auto setEntry = known == m_live.end() ? nullptr : m_ids.find(known->second);
            setLock = setEntry ? setEntry->lock : std::make_shared<std::recursive_mutex>();
        }
        auto entry = std::make_shared<Entry>(Entry{kind, address, set, {}, std::move(setLock)});
        if (owner)
            entry->owner = *owner;
        const int32_t id = m_ids.add(entry);
        if (id == 0)
            return 0;
        // The observer is installed when the first id goes live. deleted() removes it again once
        // the map is empty.
        if (m_live.empty())
            cKvdData::SetDeletionObserver(&Table::deleted);
        // The address is recorded only after add() has given a nonzero id, so m_live never names
        // an id that was not issued.
        m_live.emplace(address, id);
        return id;
    }

    int32_t knownId(const void* address)
    {
        std::lock_guard lock(m_lock);
        auto it = m_live.find(address);
        return it == m_live.end() ? 0 : it->second;
    }

    std::shared_ptr<Entry> live(int32_t id)
    {
        // Ids without this table's family tag, such as DC ids, are turned away before any lookup.
        if (id == 0 || HandleTable<Entry>::familyOf(id) != kFamily)
            return nullptr;
        return m_ids.find(id);
    }

    // True when pred holds for a live data set; sets cannot go while it runs.
    template <class Pred>
    bool anySet(Pred&& pred)
    {
        // The table lock stays held while pred runs. This is what stops sets from being deleted
        // mid-scan, and it means pred must not call back into the table.
        std::lock_guard lock(m_lock);
        for (const auto& [address, id] : m_live) {
            auto entry = m_ids.find(id);
            if (entry && entry->kind == ModelKind::DataSet && pred(*static_cast<cKvdData*>(entry->address)))
                return true;
        }
        return false;
    }

    size_t resize(size_t size)
    {
        std::lock_guard lock(m_lock);
        return std::exchange(m_size, size);
    }

private:
    // Called by the model just before it deletes an object. Addresses the table never registered
    // are ignored, and a registered one loses its id.
    static void deleted(const void* address)
    {
        Table& self = instance();
        std::lock_guard lock(self.m_lock);
        auto it = self.m_live.find(address);
        if (it == self.m_live.end())
            return;
        self.m_ids.remove(it->second);
        self.m_live.erase(it);
        // Nothing left to mark dead: deletions in the host are none of the server's business.
        if (self.m_live.empty())
            cKvdData::RemoveDeletionObserver(&Table::deleted);
    }

    std::mutex m_lock;
    HandleTable<Entry> m_ids{kFamily};
    std::unordered_map<const void*, int32_t> m_live;
    size_t m_size = kIdTableSize;
};

ModelKind kindOf(cKvdObject* object)
{
    // cFixPoint is tested before cTracer, so an object that passes both casts is recorded as a fix
    // point. Anything that passes none of the three casts is taken to be an angle.
    if (dynamic_cast<cFixPoint*>(object))
        return ModelKind::FixPoint;
    if (dynamic_cast<cTracer*>(object))
        return ModelKind::Tracer;
    if (dynamic_cast<cStick*>(object))
        return ModelKind::Stick;
    return ModelKind::Angle;
}

} // namespace

size_t setIdTableSizeForTest(size_t size)
{
    return Table::instance().resize(size);
}

NewSet makeSet()
{
    try {
        // Created apart from the set so that the deleter can capture it by value. That keeps the
        // mutex alive until the delete has finished under it.
        auto lock = std::make_shared<std::recursive_mutex>();
        // Whoever drops the last reference waits for calls running on the set.
        std::shared_ptr<cKvdData> set(new cKvdData, [lock](cKvdData* d) {
            std::lock_guard held(*lock);
            delete d;
        });
        // A data set is its own set. The table keeps only a weak reference through owner.
        const int32_t id = Table::instance().idOf(ModelKind::DataSet, set.get(), set.get(), &set, lock);
        // On failure the only shared_ptr goes out of scope, so the new set is deleted through the
        // locking deleter.
        if (id == 0)
            return {};
        return {std::move(set), id};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

int32_t idOfKnownSet(const cKvdData* set)
{
    return set ? Table::instance().knownId(set) : 0;
}

int32_t idOfObject(cKvdObject* object)
{
    // Only tracers, sticks and angles get ids here. Any other cKvdObject, or null, gives 0 without
    // touching the table.
    if (!object || (!dynamic_cast<cTracer*>(object) && !dynamic_cast<cStick*>(object)
                    && !dynamic_cast<cAngle*>(object)))
        return 0;
    return Table::instance().idOf(kindOf(object), object, object->GetParent());
}

int32_t idOfGraph(cKvdGraph* graph)
{
    return graph ? Table::instance().idOf(ModelKind::Graph, graph, graph->GetParent()) : 0;
}

int32_t idOfRegion(cKvdRegion* region)
{
    return region ? Table::instance().idOf(ModelKind::Region, region, region->GetParent()) : 0;
}

// Scans every region of every live data set under the table lock. Example: a shape held by one
// region of set A is refused for any region of set B, and also for another region of set A.
bool shapeOwnedByOtherRegion(int32_t shape, const cKvdRegion* except)
{
    return Table::instance().anySet([&](const cKvdData& set) {
        for (const cKvdRegion* region : *set.GetRegions())
            if (region != except && region->GetHandle() == shape)
                return true;
        return false;
    });
}

std::optional<ModelRef> resolve(int32_t id, unsigned kinds)
{
    auto entry = Table::instance().live(id);
    if (!entry || !(kinds & kindBit(entry->kind)))
        return std::nullopt;
    return ModelRef{entry->kind, entry->address, entry->set};
}

std::shared_ptr<cKvdData> sharedSet(int32_t id)
{
    auto entry = Table::instance().live(id);
    return entry && entry->kind == ModelKind::DataSet ? entry->owner.lock() : nullptr;
}

SetLock lockOf(int32_t id)
{
    auto entry = Table::instance().live(id);
    return entry ? entry->lock : nullptr;
}

// The set's lock is awaited without the table lock, which keeps the lock order. live() is
// therefore called again once the lock is held.
HeldRef holdRef(int32_t id, unsigned kinds)
{
    Table& table = Table::instance();
    auto entry = table.live(id);
    if (!entry || !(kinds & kindBit(entry->kind)))
        return {};
    // The lock pointer is stored ahead of the guard, so the mutex is still alive when the guard
    // unlocks.
    HeldRef held{entry->lock, std::unique_lock(*entry->lock), {}};
    // Another thread may have deleted the object while this one waited.
    if (table.live(id) != entry)
        return {};
    // The entry pointers are compared, not just the presence of the id. An id that was freed and
    // then reissued to another object during the wait is refused as well.
    held.ref = ModelRef{entry->kind, entry->address, entry->set};
    return held;
}

} // namespace ql::kvd

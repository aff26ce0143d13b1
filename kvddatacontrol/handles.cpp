// The model-object id table.
#include "kvddatacontrol/handles.h"

#include <mutex>
#include <unordered_map>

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

struct Entry {
    ModelKind kind;
    void* address;
    cKvdData* set;
    std::weak_ptr<cKvdData> owner;
    bool dead = false;
};

class Table {
public:
    Table() { cKvdData::SetDeletionObserver(&Table::deleted); }

    static Table& instance()
    {
        static Table table;
        return table;
    }

    int32_t idOf(ModelKind kind, void* address, cKvdData* set, const std::shared_ptr<cKvdData>* owner = nullptr)
    {
        if (!address)
            return 0;
        std::lock_guard lock(m_lock);
        if (auto it = m_live.find(address); it != m_live.end())
            return it->second;
        auto entry = std::make_shared<Entry>(Entry{kind, address, set, {}, false});
        if (owner)
            entry->owner = *owner;
        // Dead entries stay in the table as tombstones, so their ids are never handed out again.
        const int32_t id = m_ids.add(entry);
        if (id != 0)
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
        if (id == 0 || HandleTable<Entry>::familyOf(id) != kFamily)
            return nullptr;
        std::lock_guard lock(m_lock);
        auto entry = m_ids.find(id);
        return entry && !entry->dead ? entry : nullptr;
    }

private:
    static void deleted(const void* address)
    {
        Table& self = instance();
        std::lock_guard lock(self.m_lock);
        auto it = self.m_live.find(address);
        if (it == self.m_live.end())
            return;
        if (auto entry = self.m_ids.find(it->second))
            entry->dead = true;
        self.m_live.erase(it);
    }

    std::mutex m_lock;
    HandleTable<Entry> m_ids{kFamily};
    std::unordered_map<const void*, int32_t> m_live;
};

ModelKind kindOf(cKvdObject* object)
{
    if (dynamic_cast<cFixPoint*>(object))
        return ModelKind::FixPoint;
    if (dynamic_cast<cTracer*>(object))
        return ModelKind::Tracer;
    if (dynamic_cast<cStick*>(object))
        return ModelKind::Stick;
    return ModelKind::Angle;
}

} // namespace

int32_t idOfSet(const std::shared_ptr<cKvdData>& set)
{
    return Table::instance().idOf(ModelKind::DataSet, set.get(), set.get(), &set);
}

int32_t idOfKnownSet(const cKvdData* set)
{
    return set ? Table::instance().knownId(set) : 0;
}

int32_t idOfObject(cKvdObject* object)
{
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

} // namespace ql::kvd

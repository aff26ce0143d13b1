#pragma once
// Internal: the server-wide table of model-object ids that `Handle` values name.
//
// An id names one model object (data set, tracer, fix point, stick, angle, graph or region) and
// carries the server's family tag, so numbers from other tables (DC ids, gdi objects) are never
// taken for one. A live object always answers the same id. The data set tells the table (through
// the model's deletion observer) just before it deletes an object and when it goes itself; the
// id is then dead and free, and comes back only after a whole round of the id space. The observer
// is installed only while the table holds a live id (and never outlives the module), so a host
// that deletes its own data sets after the server went never calls into unloaded code.
//
// Threads: the table is mutex-guarded, and every data set has one recursive lock that each
// wrapper of the set (data, object, graph, region, renderer, mouse handler) holds for a whole
// call (hold()); deleting a set the server made waits for it too. So a script host may call one
// set from several threads. Order: a set's lock before the table's, never the reverse.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kvddata/kvdtypes.h"
#include "kvddatacontrol/export.h"

namespace ql::kvd {

enum class ModelKind : uint8_t { DataSet, Tracer, FixPoint, Stick, Angle, Graph, Region };

// Kind masks for resolve().
constexpr unsigned kindBit(ModelKind kind) { return 1u << unsigned(kind); }
constexpr unsigned kAnyTracer = kindBit(ModelKind::Tracer) | kindBit(ModelKind::FixPoint);
constexpr unsigned kAnyObject =
    kAnyTracer | kindBit(ModelKind::Stick) | kindBit(ModelKind::Angle);

struct ModelRef {
    ModelKind kind;
    void* address;
    cKvdData* set; // the data set the object belongs to (itself for a data set)
};

// Registering fails (id 0) once the table holds this many ids: 2^24 - 1, the tagged id space.
constexpr size_t kIdTableSize = (size_t(1) << 24) - 1;
// Test hook: a smaller table, so that a test reaches a full one; answers the size before.
QLKVD_API size_t setIdTableSizeForTest(size_t size);

using SetLock = std::shared_ptr<std::recursive_mutex>;

// A new, empty data set, registered, whose deletion takes its lock; a null set (id 0) when memory
// or the table is short. The table keeps a weak reference so that renderers can share ownership
// (sharedSet).
struct NewSet {
    std::shared_ptr<cKvdData> set;
    int32_t id = 0;
};
NewSet makeSet();
// The id of a data set registered before (every set the server makes is), else 0.
int32_t idOfKnownSet(const cKvdData* set);
// The ids of live objects, graphs and regions, registered on first use (0 for null or a full
// table).
int32_t idOfObject(cKvdObject* object);
int32_t idOfGraph(cKvdGraph* graph);
int32_t idOfRegion(cKvdRegion* region);

// True when a region of a live data set of the server, other than except, owns the GDI region
// shape (a shape with two owners would be deleted twice).
bool shapeOwnedByOtherRegion(int32_t shape, const cKvdRegion* except);

// The live object of that id whose kind is in kinds; nullopt for 0, unknown, dead or other kinds.
// Without the set's lock the answer is only good for comparing; use hold() to touch the object.
std::optional<ModelRef> resolve(int32_t id, unsigned kinds);
// The live data set of that id with shared ownership (null when it is gone or not a data set).
std::shared_ptr<cKvdData> sharedSet(int32_t id);
// The lock of the data set of a live id of any kind (null when the id is dead).
SetLock lockOf(int32_t id);

// A live model object with its data set's lock held while this lives; empty for an id that
// could not be resolved (or that died while the caller waited for the lock).
struct HeldRef {
    SetLock lock; // outlives the guard below
    std::unique_lock<std::recursive_mutex> guard;
    ModelRef ref{ModelKind::DataSet, nullptr, nullptr};
};
HeldRef holdRef(int32_t id, unsigned kinds);

// The object as T (the class its kind was registered as: cKvdData, cKvdObject, cKvdGraph,
// cKvdRegion).
template <class T>
class Held {
public:
    explicit Held(HeldRef held) : m_held(std::move(held)) {}
    explicit operator bool() const { return m_held.ref.address != nullptr; }
    T* get() const { return static_cast<T*>(m_held.ref.address); }
    T* operator->() const { return get(); }
    cKvdData* set() const { return m_held.ref.set; }

private:
    HeldRef m_held;
};

template <class T>
Held<T> hold(int32_t id, unsigned kinds)
{
    return Held<T>(holdRef(id, kinds));
}

} // namespace ql::kvd

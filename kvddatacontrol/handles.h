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
// Mutex-guarded: any thread may ask, although all wrappers of one data set are used by one thread
// at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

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

// The id of a live data set, registered on first use; 0 for null or a full table. The table
// keeps a weak reference so that renderers can share ownership (sharedSet).
int32_t idOfSet(const std::shared_ptr<cKvdData>& set);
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
std::optional<ModelRef> resolve(int32_t id, unsigned kinds);
// The live data set of that id with shared ownership (null when it is gone or not a data set).
std::shared_ptr<cKvdData> sharedSet(int32_t id);

} // namespace ql::kvd

#pragma once
// Internal: what the wrapper classes share: result conversion, fresh wrappers on an id, the
// checks of DC ids and caller-owned bitmaps, and the creation functions of the class table.
#include <cstddef>
#include <cstdint>

#include "kvddata/kvdtypes.h"
#include "kvddatacontrol/kvddatacontrol.h"
#include "platform/com/object.h"

namespace ql::kvd {

inline VARIANT_BOOL toVariantBool(bool value)
{
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// *out = a new BSTR of the UTF-8 text; E_POINTER without out.
HRESULT textResult(const char* text, BSTR* out);

// The Handle a wrapper answers (0 for null or a failing wrapper).
template <class I>
int32_t handleOf(I* wrapper)
{
    int32_t id = 0;
    if (!wrapper || FAILED(wrapper->get_Handle(&id)))
        return 0;
    return id;
}

// A fresh wrapper of class T (with bind(id)) answered as I; E_POINTER without out, E_OUTOFMEMORY.
template <class T, class I>
HRESULT newBoundWrapper(int32_t id, I** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<T> wrapper = makeObject<T>();
    if (!wrapper)
        return E_OUTOFMEMORY;
    wrapper->bind(id);
    *out = static_cast<I*>(wrapper.detach());
    return S_OK;
}

// Fresh wrappers bound to id (0 allowed); E_POINTER without out, E_OUTOFMEMORY.
HRESULT newDataWrapper(int32_t setId, IqlKvdData** out); // never owning
HRESULT newTracerWrapper(int32_t id, IqlKvdTracer** out);
HRESULT newFixPointWrapper(int32_t id, IqlKvdFixPoint** out);
HRESULT newStickWrapper(int32_t id, IqlKvdStick** out);
HRESULT newAngleWrapper(int32_t id, IqlKvdAngle** out);
HRESULT newGraphWrapper(int32_t id, IqlKvdGraph** out);
HRESULT newRegionWrapper(int32_t id, IqlKvdRegion** out);
// wrap(id, out) for the id of a model object that exists; id 0 means the id table is full
// (E_OUTOFMEMORY: a wrapper with Handle 0 would stand for no object at all).
template <class I>
HRESULT wrapRegistered(int32_t id, HRESULT (*wrap)(int32_t, I**), I** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return id != 0 ? wrap(id, out) : E_OUTOFMEMORY;
}

// The wrapper class of the object's kind (tracer, fix point, stick, angle) as IqlKvdObject;
// fixPointAsTracer wraps fix points in the tracer class. Null object: *out null, S_OK.
HRESULT newObjectWrapper(cKvdObject* object, bool fixPointAsTracer, IqlKvdObject** out);

// The live DC of that platform/gdi id, else null.
HDC dcOfId(int32_t id);
// A number a client passed as the address of its memory could be one: not in the first pages
// (where a handle or a small count would point), inside the user half of the address space, and
// aligned for what is read there. The memory itself is the client's word; this only keeps a
// number that is no address at all from being read.
bool callerMemory(const void* address, size_t alignment);
// Headers and rectangles are Longs and DWORDs: a client's are 4-byte aligned.
constexpr size_t kLongAlignment = 4;
// The caller's DIB header passes the checks the renderer relies on: callerMemory, biSize >= 40, one plane,
// 8-, 24- or 32-bit BI_RGB, sides 1 .. 65536, at most 256 palette entries.
bool dibHeaderUsable(const BITMAPINFO* info);

// Creation functions of the class table (module.cpp); each accepts an outer object.
HRESULT createDataObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createObjectsObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createTracerObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createFixPointObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createStickObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createAngleObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createGraphObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createGraphsObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createRegionObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createRegionsObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createRendererObject(IUnknown* outer, REFIID iid, void** out);
HRESULT createMouseHandlerObject(IUnknown* outer, REFIID iid, void** out);

} // namespace ql::kvd

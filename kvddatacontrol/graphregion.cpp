// qlKvdGraph and qlKvdRegion: wrappers of a data set's graphs and regions.
#include <atomic>
#include <string>

#include "kvddata/graph.h"
#include "kvddata/kvddata.h"
#include "kvddata/region.h"
#include "kvddata/textio.h"
#include "kvddata/tracer.h"
#include "kvddatacontrol/handles.h"
#include "kvddatacontrol/wrappers.h"
#include "platform/com/object.h"

namespace ql::kvd {

namespace {

// What graph and region wrappers share: the id of their model object and its checks.
template <class Model, ModelKind Kind>
class Binding {
public:
    // Stores the id without the kind or liveness check that rebind makes. An id of the wrong kind
    // or a dead one is not rejected here; it only makes later calls through model() fail with
    // E_FAIL, because hold() matches the kind bit.
    void bind(int32_t id) { m_id = id; }

protected:
    // Reports the stored id even after its object has died. Only the calls that go through model()
    // check that the object is still live.
    HRESULT handle(int32_t* out) const
    {
        if (!out)
            return E_POINTER;
        *out = m_id;
        return S_OK;
    }
    // Id 0 unbinds the wrapper. A nonzero id must resolve to a live object of this wrapper's own
    // kind, so a region's id given to a graph wrapper fails with E_INVALIDARG and the old id
    // stays.
    HRESULT rebind(int32_t value)
    {
        if (value != 0 && !resolve(value, kindBit(Kind)))
            return E_INVALIDARG;
        m_id = value;
        return S_OK;
    }
    // The live model object with its data set's lock held for the call.
    Held<Model> model() const { return hold<Model>(m_id, kindBit(Kind)); }
    // Clears *out before taking the lock. The caller therefore sees a zeroed result when the
    // object is dead (E_FAIL) or when the body fails without writing it. The set's lock stays held
    // while the body runs, because m lives until the return.
    template <class Out, class Body>
    HRESULT with(Out* out, Body&& body)
    {
        if (!out)
            return E_POINTER;
        *out = Out{};
        auto m = model();
        return m ? body(m.get()) : E_FAIL;
    }
    // For calls with no result to return. The body's own outcome is dropped, and the only failure
    // is E_FAIL for an id that no longer resolves.
    template <class Body>
    HRESULT change(Body&& body)
    {
        auto m = model();
        if (!m)
            return E_FAIL;
        body(m.get());
        return S_OK;
    }
    // A name or text for the file: E_INVALIDARG for one it would store otherwise.
    template <class Body>
    HRESULT changeText(BSTR value, Body&& body)
    {
        // The BSTR is converted to UTF-8 first, so KvdTextWriter's check sees the exact bytes the
        // model will store.
        const std::string text = bstrToUtf8(value);
        if (!KvdTextWriter::HoldsValue(text))
            return E_INVALIDARG;
        return change([&](Model* m) { body(m, text.c_str()); });
    }

private:
    // Atomic because put_Handle may run on one thread while another thread's call reads the id.
    // Each call reads it once, inside model().
    std::atomic<int32_t> m_id = 0;
};

class GraphObject final : public ComObject<DispatchOf<IqlKvdGraph>, SupportErrorInfoFor<IqlKvdGraph>>,
                          public Binding<cKvdGraph, ModelKind::Graph> {
public:
    explicit GraphObject(IUnknown* outer = nullptr) : ComObject(outer) {}

    HRESULT get_Handle(int32_t* out) override { return handle(out); }
    HRESULT put_Handle(int32_t value) override { return rebind(value); }
    HRESULT get_Parent(IqlKvdData** out) override
    {
        // idOfKnownSet answers 0 for a parent the table never registered, and that 0 is handed to
        // newDataWrapper.
        return with(out, [&](cKvdGraph* g) { return newDataWrapper(idOfKnownSet(g->GetParent()), out); });
    }
    HRESULT get_Name(BSTR* out) override
    {
        return with(out, [&](cKvdGraph* g) { return textResult(g->GetName(), out); });
    }
    HRESULT put_Name(BSTR value) override
    {
        return changeText(value, [](cKvdGraph* g, const char* name) { g->SetName(name); });
    }
    HRESULT GetRange(double* minimum, double* maximum) override
    {
        // Both pointers are checked before locking. Unlike with(), the outputs are left untouched
        // when the object is dead.
        if (!minimum || !maximum)
            return E_POINTER;
        return change([&](cKvdGraph* g) { g->GetRange(minimum, maximum); });
    }
    HRESULT SetRange(double minimum, double maximum) override
    {
        return change([&](cKvdGraph* g) { g->SetRange(minimum, maximum); });
    }
    HRESULT Remove(VARIANT_BOOL* out) override
    {
        return with(out, [&](cKvdGraph* g) { *out = toVariantBool(g->Remove()); return S_OK; });
    }
    // The dead-model check comes first, so a dead wrapper returns E_FAIL even for a null rect. The
    // rect is copied once after validation, and Prepare, Draw and Cleanup all run under the set's
    // lock held by g.
    HRESULT Draw(int32_t dcId, const RECT* rect, OLE_COLOR colour, int32_t first, int32_t last) override
    {
        auto g = model();
        if (!g)
            return E_FAIL;
        if (!rect)
            return E_POINTER;
        if (!callerMemory(rect, kLongAlignment))
            return E_INVALIDARG;
        // dcId is an id that dcOfId looks up, not a raw HDC. An unknown id gives E_INVALIDARG.
        HDC dc = dcOfId(dcId);
        if (!dc)
            return E_INVALIDARG;
        const RECT area = *rect;
        g->Prepare();
        g->Draw(dc, area, colour, first, last);
        g->Cleanup();
        return S_OK;
    }
    HRESULT MoveUp() override { return change([](cKvdGraph* g) { g->MoveUp(); }); }
    HRESULT MoveDown() override { return change([](cKvdGraph* g) { g->MoveDown(); }); }
};

class RegionObject final : public ComObject<DispatchOf<IqlKvdRegion>, SupportErrorInfoFor<IqlKvdRegion>>,
                           public Binding<cKvdRegion, ModelKind::Region> {
public:
    explicit RegionObject(IUnknown* outer = nullptr) : ComObject(outer) {}

    HRESULT get_Handle(int32_t* out) override { return handle(out); }
    HRESULT put_Handle(int32_t value) override { return rebind(value); }
    HRESULT GetHandle(int32_t* out) override
    {
        return with(out, [&](cKvdRegion* r) { *out = r->GetHandle(); return S_OK; });
    }
    HRESULT SetHandle(int32_t shape) override
    {
        auto r = model();
        if (!r)
            return E_FAIL;
        // Setting the region's current shape again succeeds without any checks, including 0 when
        // the region already has none.
        if (shape == r->GetHandle())
            return S_OK;
        // Shape 0 detaches the region. A nonzero shape must be a GDI region that GetRgnBox accepts
        // and that no other region of a live set owns.
        if (shape != 0) {
            RECT box{};
            if (GetRgnBox(shape, &box) == RGN_ERROR)
                return E_INVALIDARG;
            // Runs while this set's lock is held and then takes the table lock, which keeps the
            // documented order of the set's lock before the table's.
            if (shapeOwnedByOtherRegion(shape, r.get()))
                return E_INVALIDARG;
        }
        r->SetHandle(shape);
        return S_OK;
    }
    HRESULT get_Parent(IqlKvdData** out) override
    {
        return with(out, [&](cKvdRegion* r) { return newDataWrapper(idOfKnownSet(r->GetParent()), out); });
    }
    HRESULT get_Name(BSTR* out) override
    {
        return with(out, [&](cKvdRegion* r) { return textResult(r->GetName(), out); });
    }
    HRESULT put_Name(BSTR value) override
    {
        return changeText(value, [](cKvdRegion* r, const char* name) { r->SetName(name); });
    }
    HRESULT get_Color(OLE_COLOR* out) override
    {
        return with(out, [&](cKvdRegion* r) { *out = r->GetColor(); return S_OK; });
    }
    HRESULT put_Color(OLE_COLOR value) override
    {
        return change([&](cKvdRegion* r) { r->SetColor(value); });
    }
    HRESULT Remove(VARIANT_BOOL* out) override
    {
        return with(out, [&](cKvdRegion* r) { *out = toVariantBool(r->Remove()); return S_OK; });
    }
};

} // namespace

// A wrapper bound to an existing model id.
HRESULT newGraphWrapper(int32_t id, IqlKvdGraph** out)
{
    return newBoundWrapper<GraphObject>(id, out);
}
HRESULT newRegionWrapper(int32_t id, IqlKvdRegion** out)
{
    return newBoundWrapper<RegionObject>(id, out);
}

// The entry point for class factories, with an optional aggregating outer object.
HRESULT createGraphObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<GraphObject>(outer, iid, out);
}
HRESULT createRegionObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<RegionObject>(outer, iid, out);
}

// An unbound wrapper with id 0. The reference from makeObject is detached and then adopted, so the
// count is not raised a second time.
ComPtr<IqlKvdGraph> newKvdGraph()
{
    return ComPtr<IqlKvdGraph>::adopt(makeObject<GraphObject>().detach());
}
ComPtr<IqlKvdRegion> newKvdRegion()
{
    return ComPtr<IqlKvdRegion>::adopt(makeObject<RegionObject>().detach());
}

} // namespace ql::kvd

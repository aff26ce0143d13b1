// The tracked object classes: qlKvdTracer, qlKvdFixPoint, qlKvdStick and qlKvdAngle. One class
// template holds every member once; each class lists its interfaces and the model kinds its
// Handle may name, and every interface of a class reaches the same implementation.
#include <atomic>
#include <cmath>
#include <string>

#include "kvddata/kvddata.h"
#include "kvddata/region.h"
#include "kvddata/stick.h"
#include "kvddata/textio.h"
#include "kvddata/tracer.h"
#include "kvddatacontrol/handles.h"
#include "kvddatacontrol/wrappers.h"
#include "platform/com/object.h"

namespace ql::kvd {

namespace {

// No `override` below: the template serves interfaces that each declare part of its members;
// a member that no interface of a class declares is simply unreachable there.
template <unsigned Kinds, class... Bases>
class TrackedObject : public ComObject<Bases...> {
public:
    // A non-null outer is passed on to ComObject for aggregation. A new object starts with handle
    // 0 and is bound to no model object.
    explicit TrackedObject(IUnknown* outer = nullptr) : ComObject<Bases...>(outer) {}

    // Stores the id directly with no kind check, unlike put_Handle.
    void bind(int32_t id) { m_id = id; }

    HRESULT get_Handle(int32_t* out)
    {
        if (!out)
            return E_POINTER;
        *out = m_id;
        return S_OK;
    }
    HRESULT put_Handle(int32_t value)
    {
        // Handle 0 is always accepted and unbinds the object. Any other handle must resolve to one
        // of the kinds in Kinds. For example, a FixPointObject refuses a handle naming a stick and
        // keeps its old id.
        if (value != 0 && !resolve(value, Kinds))
            return E_INVALIDARG;
        m_id = value;
        return S_OK;
    }
    HRESULT get_TypeName(BSTR* out)
    {
        // textResult turns the model's text into the BSTR. If no object is bound, *out stays null
        // from withObject and E_FAIL is returned.
        return withObject(out, [&](cKvdObject* o) { return textResult(o->GetTypeName(), out); });
    }
    HRESULT get_Parent(IqlKvdData** out)
    {
        return withObject(out, [&](cKvdObject* o) {
            // The parent set is looked up and turned into an id before the data wrapper is made,
            // so the wrapper refers to the set by id rather than by address.
            cKvdData* set = o->GetParent();
            return newDataWrapper(idOfKnownSet(set), out);
        });
    }
    HRESULT get_Name(BSTR* out)
    {
        return withObject(out, [&](cKvdObject* o) { return textResult(o->GetName(), out); });
    }
    HRESULT get_Description(BSTR* out)
    {
        return withObject(out, [&](cKvdObject* o) { return textResult(o->GetDescription(), out); });
    }
    HRESULT put_Description(BSTR value)
    {
        // The text is converted and checked before object() takes the lock, so refused text never
        // reaches the model.
        const std::string text = bstrToUtf8(value);
        if (!KvdTextWriter::HoldsValue(text))
            return E_INVALIDARG;
        // A refused description is an error here (E_INVALIDARG), while Rename reports a refused
        // name only through its VARIANT_BOOL.
        return change([&](cKvdObject* o) { o->SetDescription(text.c_str()); });
    }
    HRESULT get_Color(OLE_COLOR* out)
    {
        return withObject(out, [&](cKvdObject* o) { *out = o->GetColor(); return S_OK; });
    }
    HRESULT put_Color(OLE_COLOR value)
    {
        return change([&](cKvdObject* o) { o->SetColor(value); });
    }
    HRESULT get_Visible(VARIANT_BOOL* out)
    {
        return withObject(out, [&](cKvdObject* o) { *out = toVariantBool(o->IsVisible()); return S_OK; });
    }
    HRESULT put_Visible(VARIANT_BOOL value)
    {
        // Any nonzero value shows the object, not only VARIANT_TRUE; for example, 1 shows it just
        // as -1 does.
        return change([&](cKvdObject* o) { value ? o->Show() : o->Hide(); });
    }
    HRESULT get_NumberBegin(int32_t* out)
    {
        return withObject(out, [&](cKvdObject* o) { *out = o->GetNumberBegin(); return S_OK; });
    }
    HRESULT get_NumberEnd(int32_t* out)
    {
        return withObject(out, [&](cKvdObject* o) { *out = o->GetNumberEnd(); return S_OK; });
    }
    HRESULT IsValidNumber(int32_t frame, VARIANT_BOOL* out)
    {
        return withObject(out, [&](cKvdObject* o) { *out = toVariantBool(o->IsValidNumber(frame)); return S_OK; });
    }
    HRESULT Rename(BSTR name, VARIANT_BOOL* out)
    {
        return withObject(out, [&](cKvdObject* o) {
            // A name the file would store otherwise (and so could merge with another) is refused.
            const std::string text = bstrToUtf8(name);
            *out = toVariantBool(KvdTextWriter::HoldsValue(text) && o->Rename(text.c_str()));
            return S_OK;
        });
    }
    HRESULT Remove(VARIANT_BOOL* out)
    {
        return withObject(out, [&](cKvdObject* o) { *out = toVariantBool(o->Remove()); return S_OK; });
    }
    HRESULT Recalculate(VARIANT_BOOL* out)
    {
        return withObject(out, [&](cKvdObject* o) { *out = toVariantBool(o->Recalculate()); return S_OK; });
    }
    HRESULT GetItemRange(int32_t* lower, int32_t* upper)
    {
        // Both pointers are checked here because withObject checks and clears only lower. When no
        // object is bound, *upper keeps the caller's value.
        if (!lower || !upper)
            return E_POINTER;
        return withObject(lower, [&](cKvdObject* o) { o->GetItemRange(lower, upper); return S_OK; });
    }
    HRESULT GetItemIndex(BSTR name, int32_t* out)
    {
        return withObject(out, [&](cKvdObject* o) {
            *out = o->GetItemIndex(bstrToUtf8(name).c_str());
            return S_OK;
        });
    }
    HRESULT GetItemName(int32_t index, BSTR* out)
    {
        return withObject(out, [&](cKvdObject* o) { return textResult(o->GetItemName(index), out); });
    }
    HRESULT GetItemValue(int32_t frame, int32_t index, double* out)
    {
        return withObject(out, [&](cKvdObject* o) { *out = o->GetItemValue(frame, index); return S_OK; });
    }

    // ---- tracers and fix points
    HRESULT get_Size(int32_t* out) { return tracerValue(out, [](cTracer* t) { return t->GetSize(); }); }
    HRESULT put_Size(int32_t value) { return tracerChange([&](cTracer* t) { t->SetSize(value); }); }
    HRESULT get_ScanRadius(int32_t* out) { return tracerValue(out, [](cTracer* t) { return t->GetScanRadius(); }); }
    HRESULT put_ScanRadius(int32_t value) { return tracerChange([&](cTracer* t) { t->SetScanRadius(value); }); }
    HRESULT get_CutoffPoint(double* out) { return tracerValue(out, [](cTracer* t) { return t->GetCutoffPoint(); }); }
    HRESULT put_CutoffPoint(double value) { return tracerChange([&](cTracer* t) { t->SetCutoffPoint(value); }); }
    HRESULT get_Locked(VARIANT_BOOL* out)
    {
        return tracerValue(out, [](cTracer* t) { return toVariantBool(t->IsLocked()); });
    }
    HRESULT put_Locked(VARIANT_BOOL value)
    {
        return tracerChange([&](cTracer* t) { value ? t->Lock() : t->Unlock(); });
    }
    HRESULT get_Subpixel(VARIANT_BOOL* out)
    {
        return tracerValue(out, [](cTracer* t) { return toVariantBool(t->GetSubpixelFlag()); });
    }
    HRESULT put_Subpixel(VARIANT_BOOL value)
    {
        return tracerChange([&](cTracer* t) { t->SetSubpixelFlag(value != 0); });
    }
    // Both sides come from one GetROISize call; the flag picks which one is returned.
    HRESULT get_ROISizeX(int32_t* out) { return roiSide(out, true); }
    HRESULT get_ROISizeY(int32_t* out) { return roiSide(out, false); }
    HRESULT put_ROISizeX(int32_t value)
    {
        // The current size is read so the other side can be written back unchanged, and negative
        // input is clamped to 0. For example, with an ROI of 10x8, put_ROISizeX(-5) stores 0x8.
        // The read and the write both happen under a single hold.
        return tracerChange([&](cTracer* t) {
            int32_t w = 0, h = 0;
            t->GetROISize(w, h);
            t->SetROISize(std::max(value, 0), h);
        });
    }
    HRESULT put_ROISizeY(int32_t value)
    {
        return tracerChange([&](cTracer* t) {
            int32_t w = 0, h = 0;
            t->GetROISize(w, h);
            t->SetROISize(w, std::max(value, 0));
        });
    }
    HRESULT get_Region(IqlKvdRegion** out)
    {
        return withTracer(out, [&](cTracer* t) {
            cKvdRegion* region = t->GetRegion();
            // A tracer with no region returns S_OK with *out left null, not an error.
            return region ? wrapRegistered(idOfRegion(region), &newRegionWrapper, out) : S_OK;
        });
    }
    HRESULT putref_Region(IqlKvdRegion* value)
    {
        // There is no output pointer here, so the model object is held directly instead of through
        // withTracer.
        auto held = object();
        cTracer* t = dynamic_cast<cTracer*>(held.get());
        if (!t)
            return E_FAIL;
        cKvdRegion* region = nullptr;
        // A null value detaches the region. A non-null one must resolve as a Region and belong to
        // the tracer's own data set; otherwise the call returns E_INVALIDARG and the tracer is
        // left unchanged.
        if (value) {
            auto ref = resolve(handleOf(value), kindBit(ModelKind::Region));
            if (!ref || ref->set != t->GetParent())
                return E_INVALIDARG;
            region = static_cast<cKvdRegion*>(ref->address);
        }
        t->SetRegion(region);
        return S_OK;
    }
    HRESULT get_Active(VARIANT_BOOL* out)
    {
        // Goes through tracerFlag, so on an unbound or non-tracer object this returns E_FAIL even
        // when out is null.
        return tracerFlag(out, [](cTracer* t) { return t->IsActive(); });
    }
    HRESULT put_Active(VARIANT_BOOL value)
    {
        return tracerChange([&](cTracer* t) { value ? t->Activate() : t->Deactivate(); });
    }
    HRESULT get_Selected(VARIANT_BOOL* out)
    {
        return tracerFlag(out, [](cTracer* t) { return t->IsSelected(); });
    }
    HRESULT put_Selected(VARIANT_BOOL value)
    {
        return tracerChange([&](cTracer* t) { value ? t->Select() : t->Deselect(); });
    }
    HRESULT put_NumberBegin(int32_t value) { return tracerChange([&](cTracer* t) { t->SetNumberBegin(value); }); }
    HRESULT put_NumberEnd(int32_t value) { return tracerChange([&](cTracer* t) { t->SetNumberEnd(value); }); }
    HRESULT GetPosition(int32_t frame, double* x, double* y, VARIANT_BOOL* out)
    {
        // withTracer checks only out, so x and y are checked here. They are not cleared when the
        // call fails.
        if (!x || !y)
            return E_POINTER;
        return withTracer(out, [&](cTracer* t) { *out = toVariantBool(t->GetPosition(frame, x, y)); return S_OK; });
    }
    HRESULT SetPosition(int32_t frame, double x, double y, VARIANT_BOOL* out)
    {
        return withTracer(out, [&](cTracer* t) { *out = toVariantBool(t->SetPosition(frame, x, y)); return S_OK; });
    }
    HRESULT GetFlag(int32_t frame, int32_t* out)
    {
        return withTracer(out, [&](cTracer* t) { *out = t->GetFlag(frame); return S_OK; });
    }
    HRESULT SetFlag(int32_t frame, int32_t flag) { return tracerChange([&](cTracer* t) { t->SetFlag(frame, flag); }); }
    HRESULT GetPositionForce(int32_t frame, double* x, double* y, VARIANT_BOOL* out)
    {
        if (!x || !y)
            return E_POINTER;
        return withTracer(out, [&](cTracer* t) {
            *out = toVariantBool(t->GetPositionForce(frame, *x, *y));
            return S_OK;
        });
    }
    HRESULT HitTest(int32_t frame, double x, double y, VARIANT_BOOL* out)
    {
        return withTracer(out, [&](cTracer* t) { *out = toVariantBool(t->HitTest(frame, x, y)); return S_OK; });
    }
    // Has no output pointer, so the only failure is E_FAIL when no tracer is bound.
    HRESULT MoveOderForward() { return tracerChange([](cTracer* t) { t->MoveOderForward(); }); }
    HRESULT MoveOderBackward() { return tracerChange([](cTracer* t) { t->MoveOderBackward(); }); }

    // ---- sticks and angles
    HRESULT get_Tracer0(IqlKvdTracer** out) { return end(out, 0); }
    // Slot 0 exists only on angles, and slots 1 and 2 exist on both sticks and angles.
    HRESULT get_Tracer1(IqlKvdTracer** out) { return end(out, 1); }
    HRESULT get_Tracer2(IqlKvdTracer** out) { return end(out, 2); }
    // A null value empties the slot; see setEnd.
    HRESULT putref_Tracer0(IqlKvdTracer* value) { return setEnd(value, 0); }
    HRESULT putref_Tracer1(IqlKvdTracer* value) { return setEnd(value, 1); }
    HRESULT putref_Tracer2(IqlKvdTracer* value) { return setEnd(value, 2); }

private:
    // The live model object with its data set's lock held for the call.
    Held<cKvdObject> object() const { return hold<cKvdObject>(m_id, Kinds); }

    // Runs body on the live model object; E_POINTER without out (null outputs are cleared
    // first), E_FAIL without object.
    template <class Out, class Body>
    HRESULT withObject(Out* out, Body&& body)
    {
        // Out{} makes interface and BSTR outputs null and numbers zero, so a caller never sees
        // stale data after E_POINTER is ruled out.
        if (!out)
            return E_POINTER;
        *out = Out{};
        // The Held value keeps the set's lock until the function returns, so body runs entirely
        // under the lock.
        auto o = object();
        return o ? body(o.get()) : E_FAIL;
    }
    template <class Out, class Body>
    HRESULT withTracer(Out* out, Body&& body)
    {
        if (!out)
            return E_POINTER;
        *out = Out{};
        auto o = object();
        // dynamic_cast of a null or non-tracer model object gives null, so both an unbound handle
        // and a wrong kind end in E_FAIL.
        cTracer* t = dynamic_cast<cTracer*>(o.get());
        return t ? body(t) : E_FAIL;
    }
    template <class Body>
    HRESULT change(Body&& body)
    {
        // This is for setters without an output. E_FAIL means nothing is bound, and the body's own
        // result is not reported.
        auto o = object();
        if (!o)
            return E_FAIL;
        body(o.get());
        return S_OK;
    }
    template <class Body>
    HRESULT tracerChange(Body&& body)
    {
        auto o = object();
        // The same rule as change, restricted to tracers.
        cTracer* t = dynamic_cast<cTracer*>(o.get());
        if (!t)
            return E_FAIL;
        body(t);
        return S_OK;
    }
    template <class Out, class Get>
    HRESULT tracerValue(Out* out, Get&& get)
    {
        // get produces the value and the shared withTracer rules handle null and missing objects.
        return withTracer(out, [&](cTracer* t) { *out = get(t); return S_OK; });
    }
    // Active and Selected look for the tracer before the result location.
    template <class Get>
    HRESULT tracerFlag(VARIANT_BOOL* out, Get&& get)
    {
        // Because of this order, a null out on an unbound object gives E_FAIL here, whereas
        // get_Locked gives E_POINTER in the same case.
        if (out)
            *out = VARIANT_FALSE;
        auto o = object();
        cTracer* t = dynamic_cast<cTracer*>(o.get());
        if (!t)
            return E_FAIL;
        if (!out)
            return E_POINTER;
        *out = toVariantBool(get(t));
        return S_OK;
    }
    HRESULT roiSide(int32_t* out, bool width)
    {
        return tracerValue(out, [&](cTracer* t) {
            int32_t w = 0, h = 0;
            t->GetROISize(w, h);
            return width ? w : h;
        });
    }

    // The tracer slot of a stick (1, 2) or an angle (0, 1, 2); null slot for a wrong index.
    static cTracer* endOf(cKvdObject* o, int which, bool* exists)
    {
        *exists = true;
        // Any nonzero index on a stick maps to 1 or otherwise 2. Index 0 on a stick fails the
        // cAngle cast, so exists comes back false and the caller reports E_FAIL.
        if (auto* s = dynamic_cast<cStick*>(o); s && which != 0)
            return which == 1 ? s->GetTracer1() : s->GetTracer2();
        // On an angle, 0 and 1 pick their own slots and any other value picks slot 2.
        if (auto* a = dynamic_cast<cAngle*>(o))
            return which == 0 ? a->GetTracer0() : which == 1 ? a->GetTracer1() : a->GetTracer2();
        *exists = false;
        return nullptr;
    }
    HRESULT end(IqlKvdTracer** out, int which)
    {
        return withObject(out, [&](cKvdObject* o) {
            bool exists = false;
            // exists separates a slot the kind lacks (E_FAIL) from a slot that exists but is empty
            // (t null).
            cTracer* t = endOf(o, which, &exists);
            if (!exists)
                return E_FAIL;
            // A known tracer is wrapped by its registered id. An empty slot still returns a tracer
            // wrapper built with handle 0 rather than a null pointer.
            return t ? wrapRegistered(idOfObject(t), &newTracerWrapper, out) : newTracerWrapper(0, out);
        });
    }
    HRESULT setEnd(IqlKvdTracer* value, int which)
    {
        auto held = object();
        cKvdObject* o = held.get();
        bool exists = false;
        // The comma expression runs endOf only to learn whether the slot exists; its returned
        // tracer is discarded.
        if (!o || (endOf(o, which, &exists), !exists))
            return E_FAIL;
        cTracer* t = nullptr;
        if (value) {
            // A tracer of another data set would dangle once that set goes.
            auto ref = resolve(handleOf(value), kAnyTracer);
            if (!ref || ref->set != o->GetParent())
                return E_INVALIDARG;
            // ref->address is first cast back to cKvdObject* and then down to cTracer*, so any
            // base-class adjustment between the two types is applied.
            t = static_cast<cTracer*>(static_cast<cKvdObject*>(ref->address));
        }
        // endOf has already checked the index, so a stick reaches here only with a nonzero index;
        // as in endOf, 1 picks slot 1 and any other value picks slot 2.
        if (auto* s = dynamic_cast<cStick*>(o))
            which == 1 ? s->SetTracer1(t) : s->SetTracer2(t);
        else if (auto* a = dynamic_cast<cAngle*>(o))
            which == 0 ? a->SetTracer0(t) : which == 1 ? a->SetTracer1(t) : a->SetTracer2(t);
        return S_OK;
    }

    // 0 means unbound. The value is atomic so that a concurrent put_Handle cannot tear a read;
    // object() reads it once for each call.
    std::atomic<int32_t> m_id = 0;
};

using TracerObject = TrackedObject<kAnyTracer, DispatchOf<IqlKvdTracer>, DispatchOf<IqlKvdObject>,
                                   SupportErrorInfoFor<IqlKvdTracer>>;
using FixPointObject = TrackedObject<kindBit(ModelKind::FixPoint), DispatchOf<IqlKvdFixPoint>,
                                     DispatchOf<IqlKvdObject>, SupportErrorInfoFor<IqlKvdFixPoint>>;
using StickObject = TrackedObject<kindBit(ModelKind::Stick), DispatchOf<IqlKvdStick>,
                                  DispatchOf<IqlKvdObject>, SupportErrorInfoFor<IqlKvdStick>>;
using AngleObject = TrackedObject<kindBit(ModelKind::Angle), DispatchOf<IqlKvdAngle>,
                                  DispatchOf<IqlKvdObject>, SupportErrorInfoFor<IqlKvdAngle>>;

} // namespace

// Builds a TracerObject bound to id. end() also uses it with id 0 to report an empty slot.
HRESULT newTracerWrapper(int32_t id, IqlKvdTracer** out)
{
    return newBoundWrapper<TracerObject>(id, out);
}
HRESULT newFixPointWrapper(int32_t id, IqlKvdFixPoint** out)
{
    return newBoundWrapper<FixPointObject>(id, out);
}
HRESULT newStickWrapper(int32_t id, IqlKvdStick** out)
{
    return newBoundWrapper<StickObject>(id, out);
}
HRESULT newAngleWrapper(int32_t id, IqlKvdAngle** out)
{
    return newBoundWrapper<AngleObject>(id, out);
}

HRESULT newObjectWrapper(cKvdObject* object, bool fixPointAsTracer, IqlKvdObject** out)
{
    // out is cleared first, so every failure below leaves it null.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const int32_t id = idOfObject(object);
    auto ref = resolve(id, kAnyObject);
    // A null object resolves to nothing and gives S_OK with a null result. A non-null object that
    // does not resolve gives E_OUTOFMEMORY.
    if (!ref)
        return object ? E_OUTOFMEMORY : S_OK;
    ComPtr<IqlKvdObject> made;
    switch (ref->kind) {
    case ModelKind::FixPoint:
        // With fixPointAsTracer set, a fix point falls through and gets a TracerObject; otherwise
        // it gets a FixPointObject.
        if (!fixPointAsTracer) {
            made = ComPtr<IqlKvdObject>::adopt(makeObject<FixPointObject>().detach());
            break;
        }
        [[fallthrough]];
    case ModelKind::Tracer:
        made = ComPtr<IqlKvdObject>::adopt(makeObject<TracerObject>().detach());
        break;
    case ModelKind::Stick:
        made = ComPtr<IqlKvdObject>::adopt(makeObject<StickObject>().detach());
        break;
    // Every kind not named above is wrapped as an AngleObject.
    default:
        made = ComPtr<IqlKvdObject>::adopt(makeObject<AngleObject>().detach());
        break;
    }
    if (!made)
        return E_OUTOFMEMORY;
    // The HRESULT from put_Handle is not checked, so if the kind check refuses id the wrapper is
    // still returned, with handle 0.
    made->put_Handle(id);
    *out = made.detach();
    return S_OK;
}

// This is the factory named in the module's class table. outer is passed on so the object can be
// aggregated.
HRESULT createTracerObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<TracerObject>(outer, iid, out);
}
HRESULT createFixPointObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<FixPointObject>(outer, iid, out);
}
HRESULT createStickObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<StickObject>(outer, iid, out);
}
HRESULT createAngleObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<AngleObject>(outer, iid, out);
}

// Returns an unbound object (handle 0) made without a class factory or outer object. adopt takes
// over the reference released by detach without adding another.
ComPtr<IqlKvdTracer> newKvdTracer()
{
    return ComPtr<IqlKvdTracer>::adopt(makeObject<TracerObject>().detach());
}
ComPtr<IqlKvdFixPoint> newKvdFixPoint()
{
    return ComPtr<IqlKvdFixPoint>::adopt(makeObject<FixPointObject>().detach());
}
ComPtr<IqlKvdStick> newKvdStick()
{
    return ComPtr<IqlKvdStick>::adopt(makeObject<StickObject>().detach());
}
ComPtr<IqlKvdAngle> newKvdAngle()
{
    return ComPtr<IqlKvdAngle>::adopt(makeObject<AngleObject>().detach());
}

} // namespace ql::kvd

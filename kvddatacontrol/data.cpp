// qlKvdData: the data set wrapper. An owning wrapper (after Create or Load) holds its data set
// through a shared pointer that only renderers and mouse handlers share; any other wrapper of a
// set (Parent, Handle let) holds the id alone and fails cleanly once the set is gone.
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "kvddata/graph.h"
#include "kvddata/itemids.h"
#include "kvddata/kvddata.h"
#include "kvddata/region.h"
#include "kvddata/stick.h"
#include "kvddata/textio.h"
#include "kvddata/tracer.h"
#include "kvddatacontrol/handles.h"
#include "kvddatacontrol/wrappers.h"
#include "platform/com/object.h"
#include "platform/kernel/paths.h"
#include "platform/text/ascii.h"

namespace ql::kvd {

namespace {

// Buffer the model's GetProperty writes into (at most 255 characters and the NUL).
constexpr size_t kPropertyBuffer = 256;

// Removes a model object that a Create* member made but cannot hand out.
template <class T>
void discard(T* object)
{
    // The object was never handed to any wrapper, so the model's own Remove is the only thing that
    // takes it out of the set.
    object->Remove();
}

// Every call resolves m_id through the registry and holds the set's lock for its length. m_owned
// alone keeps a set alive, and only Create or Load fill it, so a wrapper bound by Handle or
// newDataWrapper answers E_FAIL once the owner lets the set go.
class DataObject final : public ComObject<DispatchOf<IqlKvdData>, SupportErrorInfoFor<IqlKvdData>> {
public:
    explicit DataObject(IUnknown* outer = nullptr) : ComObject(outer) {}

    // before is declared ahead of the lock guard, so it is destroyed after the guard. A set this
    // wrapper owned is therefore destroyed outside m_binding.
    void bindNonOwning(int32_t id)
    {
        std::shared_ptr<cKvdData> before;
        std::lock_guard lock(m_binding);
        before = std::exchange(m_owned, nullptr);
        m_id = id;
    }

    HRESULT get_Handle(int32_t* out) override
    {
        if (!out)
            return E_POINTER;
        *out = m_id;
        return S_OK;
    }
    // Setting the handle the wrapper already has changes nothing, so an owning wrapper keeps its
    // set. Any other value drops ownership.
    HRESULT put_Handle(int32_t value) override
    {
        if (value == m_id)
            return S_OK;
        // Zero is accepted unresolved and leaves the wrapper without a set. Any other id must
        // resolve to a live data set.
        if (value != 0 && !resolve(value, kindBit(ModelKind::DataSet)))
            return E_INVALIDARG;
        bindNonOwning(value);
        return S_OK;
    }
    HRESULT get_Path(BSTR* out) override { return text(out, [](cKvdData* d) { return d->GetPath(); }); }
    HRESULT get_MovieFileName(BSTR* out) override
    {
        return text(out, [](cKvdData* d) { return d->GetMovieFileName(); });
    }
    HRESULT get_StreamNumber(int32_t* out) override
    {
        return value(out, [](cKvdData* d) { return d->GetStreamNumber(); });
    }
    HRESULT get_DeinterlaceFlag(int32_t* out) override
    {
        return value(out, [](cKvdData* d) { return int32_t(d->GetDeinterlaceFlag()); });
    }
    HRESULT put_DeinterlaceFlag(int32_t v) override
    {
        return change([&](cKvdData* d) { d->SetDeinterlaceFlag(_KVD_DEINTERLACE_FLAG(v)); });
    }
    HRESULT get_ScaleWidth(double* out) override { return value(out, [](cKvdData* d) { return d->GetScaleWidth(); }); }
    HRESULT put_ScaleWidth(double v) override { return change([&](cKvdData* d) { d->SetScaleWidth(v); }); }
    HRESULT get_ScaleHeight(double* out) override
    {
        return value(out, [](cKvdData* d) { return d->GetScaleHeight(); });
    }
    HRESULT put_ScaleHeight(double v) override { return change([&](cKvdData* d) { d->SetScaleHeight(v); }); }
    HRESULT get_ImageWidth(int32_t* out) override { return value(out, [](cKvdData* d) { return d->GetImageWidth(); }); }
    HRESULT put_ImageWidth(int32_t v) override { return change([&](cKvdData* d) { d->SetImageWidth(v); }); }
    HRESULT get_ImageHeight(int32_t* out) override
    {
        return value(out, [](cKvdData* d) { return d->GetImageHeight(); });
    }
    HRESULT put_ImageHeight(int32_t v) override { return change([&](cKvdData* d) { d->SetImageHeight(v); }); }
    HRESULT get_TopDown(VARIANT_BOOL* out) override
    {
        return value(out, [](cKvdData* d) { return toVariantBool(d->IsTopDown()); });
    }
    HRESULT put_TopDown(VARIANT_BOOL v) override { return change([&](cKvdData* d) { d->SetTopDown(v != 0); }); }
    HRESULT get_FrameCount(int32_t* out) override
    {
        return value(out, [](cKvdData* d) { return int32_t(d->GetFrameCount()); });
    }
    HRESULT put_FrameCount(int32_t v) override
    {
        // A negative count is refused before the cast, so -1 never becomes 4294967295. A count the
        // model refuses also answers E_INVALIDARG.
        auto d = set();
        if (!d)
            return E_FAIL;
        return v >= 0 && d->SetFrameCount(uint32_t(v)) ? S_OK : E_INVALIDARG;
    }
    HRESULT get_FramesPerSecond(double* out) override
    {
        return value(out, [](cKvdData* d) { return d->GetFramesPerSecond(); });
    }
    HRESULT put_FramesPerSecond(double v) override { return change([&](cKvdData* d) { d->SetFramesPerSecond(v); }); }
    HRESULT get_UnitScale(BSTR* out) override { return text(out, [](cKvdData* d) { return d->GetUnitScale(); }); }
    HRESULT put_UnitScale(BSTR v) override
    {
        const std::string unit = bstrToUtf8(v);
        // The unit is checked before the set is touched, so a refused text leaves the set
        // unchanged.
        if (!KvdTextWriter::HoldsValue(unit))
            return E_INVALIDARG;
        return change([&](cKvdData* d) { d->SetUnitScale(unit.c_str()); });
    }
    HRESULT get_UnitTime(BSTR* out) override { return text(out, [](cKvdData* d) { return d->GetUnitTime(); }); }
    HRESULT put_UnitTime(BSTR v) override
    {
        const std::string unit = bstrToUtf8(v);
        if (!KvdTextWriter::HoldsValue(unit))
            return E_INVALIDARG;
        return change([&](cKvdData* d) { d->SetUnitTime(unit.c_str()); });
    }

    HRESULT get_Objects(IqlKvdObjects** out) override { return objects(out, Select::All); }
    HRESULT get_Tracers(IqlKvdObjects** out) override { return objects(out, Select::Tracers); }
    HRESULT get_FixPoints(IqlKvdObjects** out) override { return objects(out, Select::FixPoints); }
    HRESULT get_Sticks(IqlKvdObjects** out) override { return objects(out, Select::Sticks); }
    HRESULT get_Angles(IqlKvdObjects** out) override { return objects(out, Select::Angles); }
    HRESULT get_Graphs(IqlKvdGraphs** out) override
    {
        return with(out, [&](cKvdData* d) {
            // Each graph's wrapper is found or made through its registry id, so the list shares
            // wrappers with other callers.
            return snapshot<IqlKvdGraph>(newKvdGraphs(), *d->GetGraphs(), out, [](cKvdGraph* g, IqlKvdGraph** item) {
                return wrapRegistered(idOfGraph(g), &newGraphWrapper, item);
            });
        });
    }
    HRESULT get_Regions(IqlKvdRegions** out) override
    {
        return with(out, [&](cKvdData* d) {
            return snapshot<IqlKvdRegion>(newKvdRegions(), *d->GetRegions(), out, [](cKvdRegion* r, IqlKvdRegion** item) {
                return wrapRegistered(idOfRegion(r), &newRegionWrapper, item);
            });
        });
    }
    HRESULT get_TimeLapse(int32_t frame, double* out) override
    {
        return value(out, [&](cKvdData* d) { return d->GetTimeLapse(frame); });
    }
    // The pointers are checked first because change has no output of its own to check. The model
    // writes the origin straight into the caller's variables.
    HRESULT GetOrigin(int32_t* x, int32_t* y) override
    {
        if (!x || !y)
            return E_POINTER;
        return change([&](cKvdData* d) { d->GetOrigin(x, y); });
    }
    HRESULT SetOrigin(int32_t x, int32_t y) override { return change([&](cKvdData* d) { d->SetOrigin(x, y); }); }
    // A refused text answers VARIANT_FALSE with S_OK, as an unknown key does, rather than an error
    // HRESULT.
    HRESULT SetProperty(BSTR name, BSTR v, VARIANT_BOOL* out) override
    {
        return value(out, [&](cKvdData* d) {
            const std::string key = bstrToUtf8(name), text = bstrToUtf8(v);
            // A text the file would store otherwise is refused as an unknown key is.
            if (!KvdTextWriter::HoldsValue(storedPart(key, text)))
                return VARIANT_FALSE;
            return toVariantBool(d->SetProperty(key.c_str(), text.c_str()));
        });
    }
    HRESULT GetProperty(BSTR name, BSTR* v, VARIANT_BOOL* out) override
    {
        // *v is in and out, and any BSTR already in it is freed, so it must be null or a string
        // the caller owns.
        if (!v)
            return E_POINTER;
        return with(out, [&](cKvdData* d) {
            char buffer[kPropertyBuffer] = {};
            const bool found = d->GetProperty(bstrToUtf8(name).c_str(), buffer);
            // The last byte is forced to NUL, so a model that fills all 256 bytes still leaves a
            // terminated string.
            buffer[kPropertyBuffer - 1] = 0;
            BSTR replacement = nullptr;
            // The new string is made before the old one is freed, so a failed allocation leaves
            // the caller's string untouched. A found but empty value answers a null BSTR, which is
            // COM's empty string.
            if (found && buffer[0] && !(replacement = bstrFromUtf8(buffer)))
                return E_OUTOFMEMORY;
            SysFreeString(*v);
            *v = replacement;
            *out = toVariantBool(found);
            return S_OK;
        });
    }
    HRESULT Find(BSTR name, IqlKvdObject** out) override
    {
        return with(out, [&](cKvdData* d) {
            return newObjectWrapper(d->Find(bstrToUtf8(name).c_str()), false, out);
        });
    }
    HRESULT Create(BSTR movieFile, int32_t stream, VARIANT_BOOL* out) override
    {
        return replaceSet(out, [&](cKvdData* d) { return d->Create(bstrToUtf8(movieFile).c_str(), stream); });
    }
    HRESULT Load(BSTR dataFile, VARIANT_BOOL* out) override
    {
        return replaceSet(out, [&](cKvdData* d) { return d->Load(bstrToUtf8(dataFile).c_str()); });
    }
    // The path is copied first, so SaveAs does not receive a pointer into the set's own storage.
    HRESULT Save(VARIANT_BOOL* out) override
    {
        return value(out, [](cKvdData* d) {
            const std::string path = d->GetPath();
            return toVariantBool(d->SaveAs(path.c_str()));
        });
    }
    HRESULT SaveAs(BSTR file, VARIANT_BOOL* out) override
    {
        return value(out, [&](cKvdData* d) { return toVariantBool(d->SaveAs(bstrToUtf8(file).c_str())); });
    }
    HRESULT Trim(int32_t first, int32_t last, VARIANT_BOOL* out) override
    {
        return value(out, [&](cKvdData* d) { return toVariantBool(d->Trim(first, last)); });
    }
    HRESULT Recalculate(VARIANT_BOOL* out) override
    {
        return value(out, [](cKvdData* d) { return toVariantBool(d->Recalculate()); });
    }
    HRESULT LoadStyleFile(BSTR file, VARIANT_BOOL* out) override
    {
        return value(out, [&](cKvdData* d) { return toVariantBool(d->LoadStyleFile(bstrToUtf8(file).c_str())); });
    }
    HRESULT SaveStyleFile(BSTR file, VARIANT_BOOL* out) override
    {
        return value(out, [&](cKvdData* d) { return toVariantBool(d->SaveStyleFile(bstrToUtf8(file).c_str())); });
    }
    HRESULT GetActiveTracer(IqlKvdTracer** tracer, VARIANT_BOOL* out) override
    {
        // The set is resolved before the pointers are checked, so a wrapper without a set answers
        // E_FAIL even when given null pointers.
        auto d = set();
        if (!d)
            return E_FAIL;
        if (!tracer || !out)
            return E_POINTER;
        // An interface already in *tracer is released, so the caller passes ownership of it in.
        if (*tracer)
            (*tracer)->Release();
        *tracer = nullptr;
        *out = VARIANT_FALSE;
        cTracer* active = d->GetActiveTracer();
        // No active tracer is no error: the answer is S_OK with VARIANT_FALSE and a null tracer.
        if (!active)
            return S_OK;
        HRESULT hr = wrapRegistered(idOfObject(active), &newTracerWrapper, tracer);
        if (SUCCEEDED(hr))
            *out = VARIANT_TRUE;
        return hr;
    }
    HRESULT CreateTracer(IqlKvdTracer** out) override { return createObjectOf<cTracer>(out, &newTracerWrapper, true); }
    HRESULT CreateFixPoint(IqlKvdFixPoint** out) override
    {
        return createObjectOf<cFixPoint>(out, &newFixPointWrapper, true);
    }
    HRESULT CreateStick(IqlKvdStick** out) override { return createObjectOf<cStick>(out, &newStickWrapper, false); }
    HRESULT CreateAngle(IqlKvdAngle** out) override { return createObjectOf<cAngle>(out, &newAngleWrapper, false); }
    HRESULT CreateGraph(IqlKvdGraph** out) override
    {
        return with(out, [&](cKvdData* d) {
            auto* graph = new (std::nothrow) cKvdGraph(d);
            if (!graph)
                return E_OUTOFMEMORY;
            HRESULT hr = wrapRegistered(idOfGraph(graph), &newGraphWrapper, out);
            if (FAILED(hr))
                discard(graph);
            return hr;
        });
    }
    HRESULT CreateRegion(IqlKvdRegion** out) override
    {
        return with(out, [&](cKvdData* d) {
            auto* region = new (std::nothrow) cKvdRegion(d);
            if (!region)
                return E_OUTOFMEMORY;
            HRESULT hr = wrapRegistered(idOfRegion(region), &newRegionWrapper, out);
            if (FAILED(hr))
                discard(region);
            return hr;
        });
    }
    // No set is needed here; Build receives this wrapper. On failure the renderer is released with
    // the ComPtr and *out stays null.
    HRESULT CreateRenderer(const BITMAPINFO* info, const void* bits, IqlKvdRenderer** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ComPtr<IqlKvdRenderer> renderer = newKvdRenderer();
        if (!renderer)
            return E_OUTOFMEMORY;
        HRESULT hr = renderer->Build(this, info, bits);
        if (SUCCEEDED(hr))
            *out = renderer.detach();
        return hr;
    }
    HRESULT CreateMouseHandler(IqlKvdMouseHandler7** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The handler is made through its tracer-select interface, and its own reference is
        // released on return, so the caller holds the only one taken by QueryInterface.
        ComPtr<IqlKvdMouseHandler7_TracerSelect> handler = newKvdMouseHandler();
        if (!handler)
            return E_OUTOFMEMORY;
        HRESULT hr = handler->Create(this);
        if (FAILED(hr))
            return hr;
        return handler->QueryInterface(IqlKvdMouseHandler7::iid, reinterpret_cast<void**>(out));
    }
    HRESULT DrawLocus(int32_t dcId, VARIANT_BOOL* out) override
    {
        return with(out, [&](cKvdData* d) {
            HDC dc = dcOfId(dcId);
            // An id that names no device context answers E_INVALIDARG and leaves *out at
            // VARIANT_FALSE.
            if (!dc)
                return E_INVALIDARG;
            drawLoci(*d, dc);
            *out = VARIANT_TRUE;
            return S_OK;
        });
    }
    HRESULT get_EnabledLuminanceROI(VARIANT_BOOL* out) override
    {
        return value(out, [](cKvdData* d) { return toVariantBool(d->IsEnabledLuminanceROI()); });
    }
    // Only tracers and fix points that CreateTracer or CreateFixPoint make afterwards get the two
    // luminance items from this mode.
    HRESULT put_EnabledLuminanceROI(VARIANT_BOOL v) override
    {
        return change([&](cKvdData* d) { v ? d->EnableLuminanceROI() : d->DisableLuminanceROI(); });
    }

private:
    enum class Select { All, Tracers, FixPoints, Sticks, Angles };

    // The live set with its lock held for the call.
    Held<cKvdData> set() const { return hold<cKvdData>(m_id, kindBit(ModelKind::DataSet)); }

    // What the data file stores of a property's value: the text of a text key, the file name of
    // the movie; nothing of numbers, which it writes anew, nor of the data path, which it does
    // not write.
    static std::string_view storedPart(std::string_view key, std::string_view value)
    {
        // Keys match ignoring ASCII case, so "timeunit" selects the text as "TimeUnit" does. Both
        // spellings of each unit key are listed.
        if (equalsIgnoringAsciiCase(key, "MovieFileName"))
            return storedNamePart(value);
        for (const char* k : {"Description", "Scale Unit", "ScaleUnit", "Time Unit", "TimeUnit", "DataView",
                              "BrightnessAndContrast"})
            if (equalsIgnoringAsciiCase(key, k))
                return value;
        return {};
    }

    // body on the live data set; E_POINTER without out (cleared first), E_FAIL without a set.
    template <class Out, class Body>
    HRESULT with(Out* out, Body&& body)
    {
        // *out is cleared before the set is resolved, so every failure leaves a null pointer, zero
        // or VARIANT_FALSE. The held set stays locked until body returns.
        if (!out)
            return E_POINTER;
        *out = Out{};
        auto d = set();
        return d ? body(d.get()) : E_FAIL;
    }
    template <class Out, class Get>
    HRESULT value(Out* out, Get&& get)
    {
        return with(out, [&](cKvdData* d) { *out = get(d); return S_OK; });
    }
    template <class Get>
    HRESULT text(BSTR* out, Get&& get)
    {
        return with(out, [&](cKvdData* d) { return textResult(get(d), out); });
    }
    template <class Body>
    HRESULT change(Body&& body)
    {
        // The answer is S_OK whatever the setter did with the value; only a missing set answers
        // E_FAIL.
        auto d = set();
        if (!d)
            return E_FAIL;
        body(d.get());
        return S_OK;
    }

    // Create / Load: a new owned set replaces (and releases) the one held before when the model
    // succeeds; a failure leaves the set and every wrapper of it as they were. An object with no
    // live set keeps the new one even on failure: the model leaves it empty.
    template <class Body>
    HRESULT replaceSet(VARIANT_BOOL* out, Body&& body)
    {
        // Example: a wrapper owning set A runs Load on a bad file. The new set is dropped, A stays
        // bound, and the answer is S_OK with VARIANT_FALSE. With no live set, the empty new set is
        // bound anyway.
        if (!out)
            return E_POINTER;
        *out = VARIANT_FALSE;
        NewSet fresh = makeSet();
        if (!fresh.set)
            return E_OUTOFMEMORY;
        // Nobody else knows the new set yet, but its lock is taken as for any other call.
        bool ok = false;
        {
            // The block ends the new set's lock before m_binding is taken, so this code never
            // holds both locks at once.
            auto d = hold<cKvdData>(fresh.id, kindBit(ModelKind::DataSet));
            ok = d && body(d.get());
        }
        std::shared_ptr<cKvdData> before;
        {
            std::lock_guard lock(m_binding);
            // Checked under m_binding so that put_Handle cannot rebind between the check and the
            // exchange. Returning here drops fresh.set after the guard.
            if (!ok && resolve(m_id, kindBit(ModelKind::DataSet)))
                return S_OK;
            before = std::exchange(m_owned, std::move(fresh.set));
            m_id = fresh.id;
        }
        if (!ok)
            return S_OK;
        // The set held before goes here, after any call running on it.
        before.reset();
        *out = VARIANT_TRUE;
        return S_OK;
    }

    static bool selected(cKvdObject* o, Select which)
    {
        // cFixPoint is tested first because it is a cTracer as well. A fix point counts as fix
        // only, so Tracers selects it through fix and FixPoints selects it too.
        const bool fix = dynamic_cast<cFixPoint*>(o) != nullptr;
        const bool tracer = !fix && dynamic_cast<cTracer*>(o) != nullptr;
        switch (which) {
        case Select::All: return true;
        case Select::Tracers: return fix || tracer;
        case Select::FixPoints: return fix;
        case Select::Sticks: return dynamic_cast<cStick*>(o) != nullptr;
        case Select::Angles: return dynamic_cast<cAngle*>(o) != nullptr;
        }
        return false;
    }

    HRESULT objects(IqlKvdObjects** out, Select which)
    {
        return with(out, [&](cKvdData* d) {
            std::vector<cKvdObject*> chosen;
            for (cKvdObject* o : *d->GetObjects())
                if (selected(o, which))
                    chosen.push_back(o);
            // Fix points are handed out through the tracer class in the FixPoints collection.
            const bool asTracer = which == Select::FixPoints;
            // The collection keeps the order of the set's object list.
            return snapshot<IqlKvdObject>(newKvdObjects(), chosen, out, [&](cKvdObject* o, IqlKvdObject** item) {
                return newObjectWrapper(o, asTracer, item);
            });
        });
    }

    template <class Item, class Collection, class List, class Make>
    static HRESULT snapshot(ComPtr<Collection> collection, const List& list, Collection** out, Make&& make)
    {
        // A null collection from its factory is the only out-of-memory case here.
        if (!collection)
            return E_OUTOFMEMORY;
        for (auto* element : list) {
            Item* item = nullptr;
            HRESULT hr = make(element, &item);
            // A failure part way returns at once. The partly filled collection is released with
            // its ComPtr, and *out stays null as with() left it.
            if (FAILED(hr))
                return hr;
            ComPtr<Item> held = ComPtr<Item>::adopt(item);
            // A maker that succeeds without an item adds nothing, so the snapshot can be shorter
            // than the list.
            if (held && FAILED(hr = collection->Add(held.get())))
                return hr;
        }
        *out = collection.detach();
        return S_OK;
    }

    // A new model object of the set with its wrapper; an object that fails to initialise or to
    // get a wrapper is removed again. New tracers get the luminance items in luminance-ROI mode.
    template <class T, class I>
    HRESULT createObjectOf(I** out, HRESULT (*wrap)(int32_t, I**), bool tracerKind)
    {
        // Initialize runs before the luminance items are added and the wrapper is registered last,
        // so a wrapper only ever refers to a finished object. For example, a tracer of a set
        // without frames fails Initialize and is removed, answering E_FAIL.
        return with(out, [&](cKvdData* d) {
            auto* object = new (std::nothrow) T(d);
            if (!object)
                return E_OUTOFMEMORY;
            if (!object->Initialize()) {
                discard(object);
                return E_FAIL;
            }
            if (tracerKind && d->IsEnabledLuminanceROI()) {
                object->AddItem(::kvd::kvdItemSquaredDistance);
                object->AddItem(::kvd::kvdItemLuminanceSum);
            }
            HRESULT hr = wrapRegistered(idOfObject(object), wrap, out);
            if (FAILED(hr))
                discard(object);
            return hr;
        });
    }

    static void drawLoci(cKvdData& d, HDC dc);

    std::mutex m_binding; // guards m_owned and changes of m_id
    std::shared_ptr<cKvdData> m_owned;
    // Atomic so that get_Handle and set() can read the id without taking m_binding.
    std::atomic<int32_t> m_id = 0;
};

// A position as a device point; none when a coordinate is NaN, infinite or beyond a LONG.
bool devicePoint(double x, double y, POINT* out)
{
    // The bounds are exclusive, so truncation toward zero lands in the LONG range. For example,
    // 2147483647.9 gives 2147483647 and -2147483648.5 gives -2147483648. NaN fails every
    // comparison and is refused by the negated test.
    constexpr double kBelow = -2147483649.0, kAbove = 2147483648.0; // trunc stays a LONG between
    if (!(x > kBelow && x < kAbove && y > kBelow && y < kAbove))
        return false;
    *out = POINT{LONG(x), LONG(y)};
    return true;
}

// Each tracer's positions as one polyline in its colour, in image pixels; fix points draw none,
// and a frame whose position no device point can hold is left out like one without a position.
void DataObject::drawLoci(cKvdData& d, HDC dc)
{
    // Objects are chosen by the type name "Tracer", compared ignoring ASCII case, and not by
    // class.
    const uint32_t frames = d.GetFrameCount();
    std::vector<POINT> points;
    // Reserved once for the largest possible locus and reused by each tracer.
    points.reserve(frames);
    // SaveDC answers 0 on failure, so the context is restored only when it was saved.
    const int saved = SaveDC(dc);
    for (cKvdObject* o : *d.GetObjects()) {
        if (!equalsIgnoringAsciiCase(o->GetTypeName(), "Tracer"))
            continue;
        auto* tracer = static_cast<cTracer*>(o);
        // Width 0 draws one pixel wide whatever the context's mapping.
        HPEN pen = CreatePen(PS_SOLID, 0, o->GetColor());
        HGDIOBJ previous = SelectObject(dc, pen);
        points.clear();
        for (uint32_t frame = 0; frame < frames; ++frame) {
            double x = 0, y = 0;
            POINT p{};
            // Frames without a position are skipped, so the line joins the tracked frames on
            // either side of a gap. With frames 0, 1 and 3 tracked, it runs 0-1-3.
            if (tracer->GetPosition(int32_t(frame), &x, &y) && devicePoint(x, y, &p))
                points.push_back(p);
        }
        if (!points.empty())
            Polyline(dc, points.data(), int(points.size()));
        // The previous pen goes back before this one is deleted, so the context never holds a
        // deleted pen.
        SelectObject(dc, previous);
        DeleteObject(pen);
    }
    if (saved)
        RestoreDC(dc, saved);
}

} // namespace

HRESULT newDataWrapper(int32_t setId, IqlKvdData** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<DataObject> data = makeObject<DataObject>();
    if (!data)
        return E_OUTOFMEMORY;
    // The id is not checked here. Zero or a set that is gone gives a wrapper whose calls answer
    // E_FAIL.
    data->bindNonOwning(setId);
    *out = data.detach();
    return S_OK;
}

// The new wrapper has no set (id 0) until Create, Load or Handle binds one.
HRESULT createDataObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<DataObject>(outer, iid, out);
}

ComPtr<IqlKvdData> newKvdData()
{
    return ComPtr<IqlKvdData>::adopt(makeObject<DataObject>().detach());
}

} // namespace ql::kvd

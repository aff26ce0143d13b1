// qlKvdRenderer and qlKvdMouseHandler7_TracerSelect: the model's renderer and mouse handler over
// a data set that they keep alive, so releasing the owning qlKvdData never pulls it from under
// them. Each guards its own fields with a mutex, taken before the set's lock (handles.h), and
// works on the set only with the set's lock held.
#include <memory>
#include <mutex>

#include "kvddata/kvddata.h"
#include "kvddata/mousehandler.h"
#include "kvddata/renderer.h"
#include "kvddatacontrol/handles.h"
#include "kvddatacontrol/wrappers.h"
#include "platform/com/object.h"

namespace ql::kvd {

namespace {

// The shared data set behind a data object and its lock: E_POINTER for null, E_FAIL without a
// live set.
HRESULT setOf(IqlKvdData* data, std::shared_ptr<cKvdData>* out, SetLock* lock)
{
    // A null data object is refused before any handle lookup.
    if (!data)
        return E_POINTER;
    // An unloaded data object yields no live set or lock here, and the call ends in E_FAIL, as the
    // tests expect for `empty`.
    const int32_t id = handleOf(data);
    *out = sharedSet(id);
    *lock = lockOf(id);
    // The set and its lock must both be present.
    return *out && *lock ? S_OK : E_FAIL;
}

// The set's lock when there is a set.
std::unique_lock<std::recursive_mutex> lockIfAny(const SetLock& lock)
{
    // With no lock this returns an empty unique_lock that owns nothing, so callers can hold the
    // result the same way before and after Build or Create.
    return lock ? std::unique_lock(*lock) : std::unique_lock<std::recursive_mutex>();
}

class CqlKvdRenderer final : public ComObject<DispatchOf<IqlKvdRenderer>> {
public:
    explicit CqlKvdRenderer(IUnknown* outer = nullptr) : ComObject(outer) {}
    // The renderer is destroyed with its set's lock held. The set itself is released afterwards by
    // member destruction, once `held` has unlocked.
    ~CqlKvdRenderer()
    {
        auto held = heldSet();
        m_renderer.reset();
    }

    HRESULT Build(IqlKvdData* data, const BITMAPINFO* info, const void* bits) override
    {
        std::shared_ptr<cKvdData> set;
        SetLock lock;
        // The data object is checked before the header, so null or unloaded data wins over a bad
        // picture.
        if (HRESULT hr = setOf(data, &set, &lock); FAILED(hr))
            return hr;
        // Header and bits must come together; both null gives a renderer without a picture.
        if (!info != !bits)
            return E_POINTER;
        // The bits get only a plausibility check on their address (alignment 1). The header is
        // checked field by field.
        if (info && (!dibHeaderUsable(info) || !callerMemory(bits, 1)))
            return E_INVALIDARG;
        std::unique_ptr<cKvdRenderer7> renderer;
        {
            // The model renderer is built under the new set's lock. The own mutex is taken only
            // after this lock is released, so the order (own mutex, then set lock) is never
            // reversed.
            std::lock_guard setHeld(*lock);
            // With nothrow, a failed allocation becomes E_OUTOFMEMORY instead of an exception
            // thrown out of a COM method.
            renderer.reset(new (std::nothrow) cKvdRenderer7(set.get(), info, bits));
        }
        if (!renderer)
            return E_OUTOFMEMORY;
        std::lock_guard own(m_mutex);
        // Locks the previous set, if any. It is empty before the first Build.
        std::unique_lock previousSet = heldSet();
        // The old renderer goes before the set it may hold, with that set's lock held.
        m_renderer = std::move(renderer);
        // This must unlock before m_lock is replaced below: its mutex may belong to the old
        // SetLock, which the move can drop.
        previousSet = {};
        m_set = std::move(set);
        m_lock = std::move(lock);
        // Only the pointer is kept. The header is the client's memory and is rechecked in every
        // Render.
        m_info = info;
        return S_OK;
    }
    HRESULT Render(int32_t dcId, int32_t frame, double zoom, int32_t x0, int32_t y0) override
    {
        // Own mutex first, then the set lock, the same order Build uses.
        std::lock_guard own(m_mutex);
        if (!m_renderer)
            return E_FAIL;
        HDC dc = dcOfId(dcId);
        // The client may have changed the header since Build; it is checked before every use.
        if (!dc || (m_info && !dibHeaderUsable(m_info)))
            return E_INVALIDARG;
        auto held = heldSet();
        m_renderer->Render(dc, frame, zoom, x0, y0);
        return S_OK;
    }
    // A true value calls the Hide member; false calls the Show member.
    HRESULT put_HidePicture(VARIANT_BOOL v) override
    {
        return toggle(v, &cKvdRenderer7::HidePicture, &cKvdRenderer7::ShowPicture);
    }
    HRESULT put_HideLocus(VARIANT_BOOL v) override { return toggle(v, &cKvdRenderer7::HideLocus, &cKvdRenderer7::ShowLocus); }
    HRESULT put_HideName(VARIANT_BOOL v) override { return toggle(v, &cKvdRenderer7::HideName, &cKvdRenderer7::ShowName); }
    HRESULT put_HideTracer(VARIANT_BOOL v) override
    {
        return toggle(v, &cKvdRenderer7::HideTracer, &cKvdRenderer7::ShowTracer);
    }
    HRESULT put_HideLocked(VARIANT_BOOL v) override
    {
        return toggle(v, &cKvdRenderer7::HideLocked, &cKvdRenderer7::ShowLocked);
    }
    HRESULT put_HideInvalid(VARIANT_BOOL v) override
    {
        return toggle(v, &cKvdRenderer7::HideInvalid, &cKvdRenderer7::ShowInvalid);
    }
    HRESULT put_HideUnselected(VARIANT_BOOL v) override
    {
        return toggle(v, &cKvdRenderer7::HideUnselected, &cKvdRenderer7::ShowUnselected);
    }
    // ClassicColor maps to the model's fixed-colour switch.
    HRESULT put_ClassicColor(VARIANT_BOOL v) override
    {
        return toggle(v, &cKvdRenderer7::EnableFixColor, &cKvdRenderer7::DisableFixColor);
    }

private:
    // Any nonzero VARIANT_BOOL selects `on`.
    HRESULT toggle(VARIANT_BOOL v, void (cKvdRenderer7::*on)(), void (cKvdRenderer7::*off)())
    {
        std::lock_guard own(m_mutex);
        if (!m_renderer)
            return E_FAIL;
        (m_renderer.get()->*(v ? on : off))();
        return S_OK;
    }
    std::unique_lock<std::recursive_mutex> heldSet() const { return lockIfAny(m_lock); }

    // Guards m_renderer, m_set, m_lock and m_info. The set lock held alongside it is a separate,
    // recursive mutex.
    std::mutex m_mutex;
    SetLock m_lock;
    std::shared_ptr<cKvdData> m_set; // declared before: the renderer goes before the set
    std::unique_ptr<cKvdRenderer7> m_renderer;
    const BITMAPINFO* m_info = nullptr;
};

// The handler exposes two dispatch interfaces. CreateMouseHandler hands scripts the
// IqlKvdMouseHandler7 one.
class CqlKvdMouseHandler7_TracerSelect final
    : public ComObject<DispatchOf<IqlKvdMouseHandler7_TracerSelect>, DispatchOf<IqlKvdMouseHandler7>> {
public:
    explicit CqlKvdMouseHandler7_TracerSelect(IUnknown* outer = nullptr) : ComObject(outer) {}
    // As in the renderer: the handler is destroyed with its set locked, and the set is released
    // after.
    ~CqlKvdMouseHandler7_TracerSelect()
    {
        auto held = heldSet();
        m_handler.reset();
    }

    HRESULT Create(IqlKvdData* data) override
    {
        std::shared_ptr<cKvdData> set;
        SetLock lock;
        if (HRESULT hr = setOf(data, &set, &lock); FAILED(hr))
            return hr;
        std::unique_ptr<cKvdMouseHandler7> handler;
        {
            std::lock_guard setHeld(*lock);
            handler.reset(new (std::nothrow) cKvdMouseHandler7(set.get()));
        }
        if (!handler)
            return E_OUTOFMEMORY;
        std::lock_guard own(m_mutex);
        // The old handler is destroyed under the old set's lock, and that lock is released before
        // m_set and m_lock are replaced.
        std::unique_lock previousSet = heldSet();
        m_handler = std::move(handler);
        previousSet = {};
        m_set = std::move(set);
        m_lock = std::move(lock);
        return S_OK;
    }

    using Event = void (cKvdMouseHandler7::*)(int32_t, double, double, int32_t, double, int32_t, int32_t);

    // Each event passes its seven arguments unchanged to the model member of the same name,
    // through `forward`.
    HRESULT Move(int32_t f, double x, double y, int32_t k, double z, int32_t x0, int32_t y0) override
    {
        return forward(&cKvdMouseHandler7::Move, f, x, y, k, z, x0, y0);
    }
    HRESULT LButtonDown(int32_t f, double x, double y, int32_t k, double z, int32_t x0, int32_t y0) override
    {
        return forward(&cKvdMouseHandler7::LButtonDown, f, x, y, k, z, x0, y0);
    }
    HRESULT LButtonUp(int32_t f, double x, double y, int32_t k, double z, int32_t x0, int32_t y0) override
    {
        return forward(&cKvdMouseHandler7::LButtonUp, f, x, y, k, z, x0, y0);
    }
    HRESULT LMove(int32_t f, double x, double y, int32_t k, double z, int32_t x0, int32_t y0) override
    {
        return forward(&cKvdMouseHandler7::LMove, f, x, y, k, z, x0, y0);
    }
    HRESULT RButtonDown(int32_t f, double x, double y, int32_t k, double z, int32_t x0, int32_t y0) override
    {
        return forward(&cKvdMouseHandler7::RButtonDown, f, x, y, k, z, x0, y0);
    }
    HRESULT RButtonUp(int32_t f, double x, double y, int32_t k, double z, int32_t x0, int32_t y0) override
    {
        return forward(&cKvdMouseHandler7::RButtonUp, f, x, y, k, z, x0, y0);
    }
    HRESULT RMove(int32_t f, double x, double y, int32_t k, double z, int32_t x0, int32_t y0) override
    {
        return forward(&cKvdMouseHandler7::RMove, f, x, y, k, z, x0, y0);
    }
    // *out is cleared before the state check, so an E_FAIL leaves a defined value.
    HRESULT IsTracerMoving(VARIANT_BOOL* out) override
    {
        if (!out)
            return E_POINTER;
        *out = VARIANT_FALSE;
        std::lock_guard own(m_mutex);
        if (!m_handler)
            return E_FAIL;
        auto held = heldSet();
        *out = toVariantBool(m_handler->IsTracerMoving());
        return S_OK;
    }

private:
    // Shared body of the seven events: E_FAIL without Create; otherwise the call runs under the
    // own mutex and then the set lock.
    HRESULT forward(Event event, int32_t f, double x, double y, int32_t k, double z, int32_t x0, int32_t y0)
    {
        std::lock_guard own(m_mutex);
        if (!m_handler)
            return E_FAIL;
        auto held = heldSet();
        (m_handler.get()->*event)(f, x, y, k, z, x0, y0);
        return S_OK;
    }
    std::unique_lock<std::recursive_mutex> heldSet() const { return lockIfAny(m_lock); }

    std::mutex m_mutex;
    SetLock m_lock;
    std::shared_ptr<cKvdData> m_set; // declared before: the handler goes before the set
    std::unique_ptr<cKvdMouseHandler7> m_handler;
};

} // namespace

// Class-table entry; `outer` permits aggregation, as for every creation function in the table.
HRESULT createRendererObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<CqlKvdRenderer>(outer, iid, out);
}
HRESULT createMouseHandlerObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<CqlKvdMouseHandler7_TracerSelect>(outer, iid, out);
}

// detach and adopt hand the single reference from makeObject to the returned ComPtr without an
// extra AddRef or Release.
ComPtr<IqlKvdRenderer> newKvdRenderer()
{
    return ComPtr<IqlKvdRenderer>::adopt(makeObject<CqlKvdRenderer>().detach());
}
ComPtr<IqlKvdMouseHandler7_TracerSelect> newKvdMouseHandler()
{
    return ComPtr<IqlKvdMouseHandler7_TracerSelect>::adopt(makeObject<CqlKvdMouseHandler7_TracerSelect>().detach());
}

} // namespace ql::kvd

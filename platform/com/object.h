#pragma once
// Implementing objects: atomic reference counts, QueryInterface over a list of interfaces,
// aggregation under an outer unknown, and the per-module count that decides DllCanUnloadNow.
//
//   class Bag : public ql::ComObject<ql::DispatchOf<IBag>, ql::SupportErrorInfoFor<IBag>> { ... };
//   ql::ComPtr<Bag> bag = ql::makeObject<Bag>();
//
// QueryInterface answers each listed interface, the interfaces it derives from (IDispatch, the
// Parent chain, IUnknown) and whatever queryExtra() adds; IUnknown and IDispatch go to the first
// listed interface that has them, so the identity is stable. A new object starts with one
// reference, which makeObject / createObject hand to the caller. Counts are atomic, so references
// may be taken and dropped on any thread; everything else about an object is its own business.
//
// Aggregation: an object made with an outer unknown delegates QueryInterface, AddRef and Release
// of all its interfaces to the outer and holds no reference on it. The outer owns the inner
// object through nonDelegatingUnknown() and releases that when it goes.
#include <atomic>
#include <new>
#include <type_traits>

#include "platform/base/export.h"
#include "platform/com/comerror.h"
#include "platform/com/unknown.h"

// Declared here so that QueryInterface can find IDispatch in interfaces derived from it.
struct IDispatch;

namespace ql {

// Live objects and server locks of one module (shared library or program).
class ModuleState {
public:
    void lock() { m_count.fetch_add(1, std::memory_order_relaxed); }
    void unlock() { m_count.fetch_sub(1, std::memory_order_acq_rel); }
    long count() const { return m_count.load(std::memory_order_acquire); }

private:
    std::atomic<long> m_count{0};
};

// Hidden on purpose: every module that includes this gets its own instance, so code compiled into
// a module (templates, inline functions) counts against that module.
[[gnu::visibility("hidden")]] inline ModuleState& thisModule()
{
    static ModuleState state;
    return state;
}

// The part of every object that is not a template. Counts itself in its module while it lives.
class QLP_API ObjectCore {
public:
    ObjectCore(const ObjectCore&) = delete;
    ObjectCore& operator=(const ObjectCore&) = delete;

    // The object's own IUnknown, which never delegates: what an outer object holds. (The
    // identity of an object that is not aggregated is its first interface.)
    IUnknown* nonDelegatingUnknown() { return &m_inner; }
    bool isAggregated() const { return m_outer != nullptr; }

protected:
    ObjectCore(IUnknown* outer, ModuleState& module);
    virtual ~ObjectCore();

    // The interface pointer for iid, or null; no reference is added.
    virtual void* findInterface(REFIID iid) = 0;

    // What the object's interfaces do: delegate to the outer unknown when aggregated.
    HRESULT delegatingQuery(REFIID iid, void** out);
    ULONG delegatingAddRef();
    ULONG delegatingRelease();

private:
    class Inner final : public IUnknown {
    public:
        explicit Inner(ObjectCore* core) : m_core(core) {}
        HRESULT QueryInterface(REFIID iid, void** out) override;
        ULONG AddRef() override;
        ULONG Release() override;

    private:
        ObjectCore* m_core;
    };

    HRESULT ownQuery(REFIID iid, void** out);
    ULONG ownAddRef();
    ULONG ownRelease();

    Inner m_inner{this};
    std::atomic<ULONG> m_refs{1};
    IUnknown* m_outer;
    ModuleState* m_module;
};

namespace detail {

template <class X>
struct InterfaceOf {
    using type = X;
};
template <class X>
    requires requires { typename X::Interface; }
struct InterfaceOf<X> {
    using type = typename X::Interface;
};

template <class T, class>
struct Dependent {
    using type = T;
};

template <class I>
constexpr bool hasOwnIid()
{
    if constexpr (std::is_same_v<I, IUnknown>)
        return true;
    else
        return !sameGuid(I::iid, IUnknown::iid);
}

// T is I or one of its bases: the T part of p when T's identity is iid.
template <class T, class I>
void* matchChain(I* p, REFIID iid)
{
    static_assert(hasOwnIid<T>(), "interface without its own iid");
    if (sameGuid(iid, T::iid))
        return static_cast<T*>(p);
    if constexpr (requires { typename T::Parent; }) {
        if constexpr (!std::is_same_v<typename T::Parent, T>)
            return matchChain<typename T::Parent>(p, iid);
    }
    return nullptr;
}

} // namespace detail

template <class... Bases>
class ComObject : public ObjectCore, public Bases... {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override { return delegatingQuery(iid, out); }
    ULONG AddRef() override { return delegatingAddRef(); }
    ULONG Release() override { return delegatingRelease(); }

protected:
    // Aggregatable objects take the outer unknown in their constructor and pass it here.
    explicit ComObject(IUnknown* outer = nullptr, ModuleState& module = thisModule())
        : ObjectCore(outer, module)
    {
    }

    // Interfaces not in the list (a deeper chain, an aggregated inner object): the pointer with
    // no reference added, or null.
    virtual void* queryExtra(REFIID) { return nullptr; }

    void* findInterface(REFIID iid) override
    {
        void* found = nullptr;
        ((found = found ? found : matchBase<Bases>(iid)), ...);
        return found ? found : queryExtra(iid);
    }

private:
    template <class B>
    void* matchBase(REFIID iid)
    {
        using I = typename detail::InterfaceOf<B>::type;
        I* p = static_cast<I*>(static_cast<B*>(this));
        if (void* hit = detail::matchChain<I>(p, iid))
            return hit;
        if constexpr (std::is_base_of_v<IDispatch, I>) {
            // Named through I so that IDispatch need only be complete where it is a base.
            using Dispatch = typename detail::Dependent<IDispatch, I>::type;
            if (sameGuid(iid, Dispatch::iid))
                return static_cast<Dispatch*>(p);
        }
        if (sameGuid(iid, IUnknown::iid))
            return static_cast<IUnknown*>(p);
        return nullptr;
    }
};

// A new T with one reference handed to the caller; null when out of memory.
template <class T, class... Args>
ComPtr<T> makeObject(Args&&... args)
{
    return ComPtr<T>::adopt(new (std::nothrow) T(std::forward<Args>(args)...));
}

// The creation function of a class for factories (module.h): a new T answering iid. With an outer
// unknown T must take it in its constructor, iid must be IUnknown and the non-delegating unknown
// is what comes back.
template <class T>
HRESULT createObject(IUnknown* outer, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer && !sameGuid(iid, IUnknown::iid))
        return CLASS_E_NOAGGREGATION;
    T* object = nullptr;
    try {
        if constexpr (std::is_constructible_v<T, IUnknown*>)
            object = new T(outer);
        else if (outer)
            return CLASS_E_NOAGGREGATION;
        else
            object = new T();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    if (outer) {
        *out = object->nonDelegatingUnknown();
        return S_OK;
    }
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

} // namespace ql

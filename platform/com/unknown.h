#pragma once
// COM-style interfaces without a COM runtime: IUnknown, IClassFactory and a small owning pointer.
//
// An interface is a struct of pure virtual functions deriving (singly) from IUnknown, with its
// identity as `static constexpr IID iid`. An interface that derives from another interface than
// IUnknown or IDispatch names that one as `using Parent = ...;` so that QueryInterface finds it
// (see object.h). Reference counts follow the usual rules: an out-pointer is handed over with one
// reference that the receiver releases; arguments are borrowed for the call.
#include <cstdint>
#include <utility>

#include "platform/base/guid.h"
#include "platform/base/hresult.h"
#include "platform/base/wintypes.h"

using ULONG = uint32_t;
using USHORT = uint16_t;
using LCID = uint32_t;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

namespace ql {
// GUID equality usable in constant expressions and in every module.
constexpr bool sameGuid(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i])
            return false;
    }
    return true;
}
} // namespace ql

// The well-known identities, so that logged values read as everywhere else.
struct IUnknown {
    static constexpr IID iid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Objects are destroyed by Release, never through an interface pointer.
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    static constexpr IID iid{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // outer non-null asks for an aggregated object; then iid must be IUnknown.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    // Keeps the module loaded while locked (counted).
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

inline constexpr const IID& IID_IUnknown = IUnknown::iid;
inline constexpr const IID& IID_IClassFactory = IClassFactory::iid;

namespace ql {

// Owns one reference to an interface. Not thread-safe as an object; the object it points to is.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes its own reference; the caller keeps theirs.
    explicit ComPtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& other)
    {
        ComPtr(other).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr(std::move(other)).swap(*this);
        return *this;
    }

    // Adopts a reference the caller already owns (a fresh object, an out-pointer).
    static ComPtr adopt(T* p)
    {
        ComPtr c;
        c.m_p = p;
        return c;
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Releases what is held and answers the slot for an out-pointer.
    T** put()
    {
        reset();
        return &m_p;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    // Hands the reference to the caller.
    T* detach() { return std::exchange(m_p, nullptr); }
    void reset()
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    void swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

    // QueryInterface for U (which declares U::iid).
    template <class U>
    HRESULT as(ComPtr<U>* out) const
    {
        if (!out)
            return E_POINTER;
        if (!m_p) {
            out->reset();
            return E_POINTER;
        }
        return m_p->QueryInterface(U::iid, out->putVoid());
    }

private:
    T* m_p = nullptr;
};

} // namespace ql

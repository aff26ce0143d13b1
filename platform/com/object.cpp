/*
 * Implements the non-template core of every object: the module count, taken in the constructor and
 * dropped in the destructor, and the reference count. Interface calls go through the delegating
 * methods, which forward to the outer unknown when aggregated and otherwise to the own methods.
 * Inner is the non-delegating IUnknown and always uses the own methods.
 */
#include "platform/com/object.h"

namespace ql {

ObjectCore::ObjectCore(IUnknown* outer, ModuleState& module) : m_outer(outer), m_module(&module)
{
    m_module->lock();
}

ObjectCore::~ObjectCore()
{
    m_module->unlock();
}

HRESULT ObjectCore::delegatingQuery(REFIID iid, void** out)
{
    return m_outer ? m_outer->QueryInterface(iid, out) : ownQuery(iid, out);
}

ULONG ObjectCore::delegatingAddRef()
{
    return m_outer ? m_outer->AddRef() : ownAddRef();
}

ULONG ObjectCore::delegatingRelease()
{
    return m_outer ? m_outer->Release() : ownRelease();
}

HRESULT ObjectCore::ownQuery(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Only an aggregated object answers IUnknown with Inner, so the outer receives the
    // non-delegating identity and its own count is raised.
    if (m_outer && sameGuid(iid, IUnknown::iid)) {
        *out = &m_inner;
        ownAddRef();
        return S_OK;
    }
    void* found = findInterface(iid);
    if (!found)
        return E_NOINTERFACE;
    // A pointer handed out from the inner object counts on whoever controls the lifetime.
    delegatingAddRef();
    *out = found;
    return S_OK;
}

ULONG ObjectCore::ownAddRef()
{
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG ObjectCore::ownRelease()
{
    ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // The virtual destructor runs the derived destructors and then unlocks the module.
    if (left == 0)
        delete this;
    return left;
}

HRESULT ObjectCore::Inner::QueryInterface(REFIID iid, void** out)
{
    return m_core->ownQuery(iid, out);
}

ULONG ObjectCore::Inner::AddRef()
{
    return m_core->ownAddRef();
}

ULONG ObjectCore::Inner::Release()
{
    return m_core->ownRelease();
}

} // namespace ql

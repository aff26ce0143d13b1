#pragma once
// Internal: what the dispatch tables of the movie objects share: device contexts named by their
// id, object arguments of our own interfaces and object results.
#include <cstdint>

#include "movieplaycontrol/model/interfaces.h"
#include "platform/gdi/devicecontext.h"

namespace ql::model {

// The live device context with that id, or null (then nothing is drawn).
inline HDC dcOf(int32_t id)
{
    gdi::DeviceContext* dc = gdi::DeviceContext::fromId(id);
    return dc ? dc->handle() : nullptr;
}

// An object argument (given directly or through a by-reference variable) as interface I: null
// stays null, another kind of object is DISP_E_TYPEMISMATCH.
template <class I>
HRESULT objectArg(const VARIANT& arg, ComPtr<I>* out)
{
    IDispatch* given = nullptr;
    if (arg.vt & VT_BYREF)
        given = arg.ppdispVal ? *arg.ppdispVal : nullptr;
    else
        given = arg.pdispVal;
    out->reset();
    if (given && FAILED(given->QueryInterface(I::iid, out->putVoid())))
        return DISP_E_TYPEMISMATCH;
    return S_OK;
}

// A member that answers a new object of interface I, stored in the result as the object it is.
template <class I, class Call>
HRESULT objectResult(VARIANT* r, Call&& call)
{
    I* object = nullptr;
    HRESULT hr = call(&object);
    r->pdispVal = object;
    return hr;
}

// A member that answers a memory address: pointer-sized, as VT_I8.
template <class T>
int64_t addressOf(T* p)
{
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(p));
}

} // namespace ql::model

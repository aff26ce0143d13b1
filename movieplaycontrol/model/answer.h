#pragma once
// Internal: writing a member's result through its out-pointer, the same way in every object.
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace ql::model {

template <class T, class V>
HRESULT answer(T* out, V value)
{
    if (!out)
        return E_POINTER;
    *out = static_cast<T>(value);
    return S_OK;
}

inline HRESULT answerBool(VARIANT_BOOL* out, bool value)
{
    return answer(out, value ? VARIANT_TRUE : VARIANT_FALSE);
}

inline HRESULT answerText(BSTR* out, std::string_view utf8)
{
    if (!out)
        return E_POINTER;
    *out = bstrFromUtf8(utf8);
    return *out || utf8.empty() ? S_OK : E_OUTOFMEMORY;
}

// Hands the caller a new reference to object (null stays null).
template <class I>
HRESULT answerObject(I** out, const ComPtr<I>& object)
{
    if (!out)
        return E_POINTER;
    *out = ComPtr<I>(object).detach();
    return S_OK;
}

} // namespace ql::model

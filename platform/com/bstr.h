#pragma once
// BSTR: UTF-16 text (char16_t; wchar_t is 32-bit here) with its byte length stored in the 32 bits
// before the first character and a terminating 0 after the last. A null BSTR is the empty text.
// A BSTR is owned by whoever holds it and freed with SysFreeString; the functions are thread-safe.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// A copy of the 0-terminated text; null for a null text or when out of memory.
QLP_API BSTR SysAllocString(const OLECHAR* text);
// length characters copied from text (or left 0 when text is null); null when out of memory or
// when the length cannot be represented.
QLP_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
QLP_API void SysFreeString(BSTR text);
// Characters, not counting the terminator; 0 for null.
QLP_API UINT SysStringLen(BSTR text);
QLP_API UINT SysStringByteLen(BSTR text);

namespace ql {

QLP_API BSTR bstrFromUtf16(std::u16string_view text);
QLP_API BSTR bstrFromUtf8(std::string_view utf8);
QLP_API std::u16string_view bstrView(BSTR text);
QLP_API std::string bstrToUtf8(BSTR text);

// Owns one BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::string_view utf8) : m_s(bstrFromUtf8(utf8)) {}
    explicit Bstr(std::u16string_view text) : m_s(bstrFromUtf16(text)) {}
    Bstr(const Bstr& other) : m_s(other.m_s ? bstrFromUtf16(other.view()) : nullptr) {}
    Bstr(Bstr&& other) noexcept : m_s(std::exchange(other.m_s, nullptr)) {}
    ~Bstr() { SysFreeString(m_s); }
    Bstr& operator=(Bstr other) noexcept
    {
        std::swap(m_s, other.m_s);
        return *this;
    }

    static Bstr adopt(BSTR s)
    {
        Bstr b;
        b.m_s = s;
        return b;
    }

    BSTR get() const { return m_s; }
    // Frees what is held and answers the slot for an out-parameter.
    BSTR* put()
    {
        SysFreeString(std::exchange(m_s, nullptr));
        return &m_s;
    }
    BSTR detach() { return std::exchange(m_s, nullptr); }
    std::u16string_view view() const { return bstrView(m_s); }
    std::string utf8() const { return bstrToUtf8(m_s); }

private:
    BSTR m_s = nullptr;
};

} // namespace ql

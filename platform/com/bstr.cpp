/*
 * Implements the BSTR functions on top of malloc. Each block holds a 32-bit byte count, then the
 * characters, then one zero OLECHAR, and the BSTR points just past the count. SysFreeString and
 * the length functions step back from that pointer to the prefix, so they depend on the pointer
 * having come from SysAllocStringLen. The ql helpers convert UTF-8 text and UTF-16 views to and
 * from BSTRs through these functions.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

#include "platform/text/encoding.h"

namespace {

// The prefix keeps a byte count in 32 bits; leave room for it and the terminator.
constexpr UINT kMaxChars = (0x7FFFFFFFu - sizeof(uint32_t) - sizeof(OLECHAR)) / sizeof(OLECHAR);

uint32_t* prefixOf(BSTR text)
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

} // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // Longer lengths return null, which keeps both the stored byte count and the size passed to
    // malloc from overflowing.
    if (length > kMaxChars)
        return nullptr;
    size_t bytes = size_t(length) * sizeof(OLECHAR);
    void* block = std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR));
    if (!block)
        return nullptr;
    *static_cast<uint32_t*>(block) = static_cast<uint32_t>(bytes);
    BSTR s = reinterpret_cast<BSTR>(static_cast<char*>(block) + sizeof(uint32_t));
    // A null text yields length zero characters rather than uninitialised memory.
    if (text)
        std::memcpy(s, text, bytes);
    else
        std::memset(s, 0, bytes);
    s[length] = 0;
    return s;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(prefixOf(text));
}

UINT SysStringByteLen(BSTR text)
{
    return text ? *prefixOf(text) : 0;
}

UINT SysStringLen(BSTR text)
{
    // The stored count is in bytes, so it is divided by two per char16_t: a prefix of 10 gives 5
    // characters.
    return SysStringByteLen(text) / sizeof(OLECHAR);
}

namespace ql {

BSTR bstrFromUtf16(std::u16string_view text)
{
    if (text.size() > kMaxChars)
        return nullptr;
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

BSTR bstrFromUtf8(std::string_view utf8)
{
    return bstrFromUtf16(utf8ToUtf16(utf8));
}

std::u16string_view bstrView(BSTR text)
{
    // A null BSTR reads as an empty view.
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

std::string bstrToUtf8(BSTR text)
{
    return utf16ToUtf8(bstrView(text));
}

} // namespace ql

// Helpers shared by the wrapper classes.
#include "kvddatacontrol/wrappers.h"

#include "platform/gdi/devicecontext.h"

namespace ql::kvd {

HRESULT textResult(const char* text, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!text || !*text)
        return S_OK;
    *out = bstrFromUtf8(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HDC dcOfId(int32_t id)
{
    gdi::DeviceContext* dc = id ? gdi::DeviceContext::fromId(id) : nullptr;
    return dc ? dc->handle() : nullptr;
}

bool callerMemory(const void* address, size_t alignment)
{
    // The lowest 64 KiB are never mapped for a client; user addresses end below 2^47.
    constexpr uintptr_t kFirstAddress = 0x10000, kUserEnd = uintptr_t(1) << 47;
    const auto value = reinterpret_cast<uintptr_t>(address);
    return value >= kFirstAddress && value < kUserEnd && value % alignment == 0;
}

bool dibHeaderUsable(const BITMAPINFO* info)
{
    if (!callerMemory(info, kLongAlignment))
        return false;
    // Read by value: the header is the caller's memory and may change between calls.
    const BITMAPINFOHEADER h = info->bmiHeader;
    constexpr int64_t kMaxSide = 65536;
    const int64_t width = h.biWidth, height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    const bool bitsOk = h.biBitCount == 8 || h.biBitCount == 24 || h.biBitCount == 32;
    return h.biSize >= sizeof(BITMAPINFOHEADER) && h.biPlanes == 1 && bitsOk && h.biCompression == BI_RGB
           && width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide
           && (h.biBitCount != 8 || h.biClrUsed <= 256);
}

} // namespace ql::kvd

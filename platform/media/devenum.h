#pragma once
// The system device enumerator: the filters of one category, each behind a moniker that binds to
// the filter (IBaseFilter) or to a property bag holding its "FriendlyName" (and the "CLSID" as
// text). The only category is the video compressors: the system table's encoders flagged
// kSystemFilterVideoCompressor in table order, then the registry classes whose extras carry
//   FilterCategory={category GUID}
// in the registry's order (a class with the CLSID of a system entry is skipped). The list is
// taken when the class enumerator is made; Reset does not read it again.
#include "platform/com/variant.h"
#include "platform/media/interfaces.h"

constexpr CLSID CLSID_SystemDeviceEnum{0x3C1F4A0B, 0x8E5D, 0x4C27, {0x9B, 0x61, 0x2D, 0x7A, 0xE0, 0x54, 0x13, 0xC8}};
constexpr GUID CLSID_VideoCompressorCategory{0x6E9D2B47, 0x03A1, 0x4F8C, {0xA5, 0x3E, 0x71, 0xC4, 0x9B, 0x20, 0xD6, 0x5F}};

struct IErrorLog;

struct IPropertyBag : IUnknown {
    static constexpr IID iid{0x0F84B1D6, 0x5A27, 0x4E93, {0x8C, 0x40, 0xB3, 0x16, 0x7E, 0xD9, 0x22, 0x5A}};
    // value: VT_EMPTY or the wanted kind (only VT_BSTR is kept here); a new BSTR for the caller.
    // E_INVALIDARG for an unknown name.
    virtual HRESULT Read(const OLECHAR* name, VARIANT* value, IErrorLog* log) = 0;
    virtual HRESULT Write(const OLECHAR* name, VARIANT* value) = 0; // E_ACCESSDENIED: read-only

protected:
    ~IPropertyBag() = default;
};

struct IMoniker : IUnknown {
    static constexpr IID iid{0x92E3A6C0, 0x1B7F, 0x4D58, {0xB2, 0x9A, 0x4E, 0x06, 0xF1, 0x8D, 0x37, 0x6B}};
    // The filter, created afresh on every call. context and left are not used (null).
    virtual HRESULT BindToObject(void* context, IMoniker* left, REFIID iid, void** out) = 0;
    // The property bag (IPropertyBag).
    virtual HRESULT BindToStorage(void* context, IMoniker* left, REFIID iid, void** out) = 0;

protected:
    ~IMoniker() = default;
};

struct IEnumMoniker : IUnknown {
    static constexpr IID iid{0x4D70C5E8, 0x2B96, 0x47A1, {0x9E, 0x0D, 0x68, 0x35, 0xCA, 0x1F, 0x84, 0xB7}};
    virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMoniker** out) = 0;

protected:
    ~IEnumMoniker() = default;
};

struct ICreateDevEnum : IUnknown {
    static constexpr IID iid{0x1A5E8C93, 0x6F42, 0x4B0D, {0x83, 0xD7, 0x5C, 0x29, 0xE1, 0x4B, 0x90, 0x6E}};
    // S_FALSE and a null enumerator when the category is unknown or empty.
    virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD flags) = 0;

protected:
    ~ICreateDevEnum() = default;
};

inline constexpr const IID& IID_IPropertyBag = IPropertyBag::iid;
inline constexpr const IID& IID_IMoniker = IMoniker::iid;
inline constexpr const IID& IID_IEnumMoniker = IEnumMoniker::iid;
inline constexpr const IID& IID_ICreateDevEnum = ICreateDevEnum::iid;

namespace ql::media {

QLP_API HRESULT createSystemDeviceEnum(IUnknown* outer, REFIID iid, void** out);

} // namespace ql::media

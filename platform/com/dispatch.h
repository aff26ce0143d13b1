#pragma once
// IDispatch driven by a static table per interface, ISupportErrorInfo.
//
// A dual interface derives from IDispatch, declares its iid and
//   static const ql::DispTable& dispatchTable();
// which the module defines with one row per member (get, let, putref and method rows of one
// property share the DISPID). An object lists ql::DispatchOf<IFoo> among its ComObject bases; late
// callers then reach the same virtual functions as early-bound ones. There are no type libraries:
// GetTypeInfoCount answers 0.
//
// Invoke takes the arguments in the usual reversed order (rgvarg[0] is the last one), matches
// named arguments by parameter index (GetIDsOfNames answers parameter names with their index),
// coerces each argument to the declared kind, fills omitted optional ones, lets by-reference
// parameters write back into the caller's variables, and reports a member's failing HRESULT as
// DISP_E_EXCEPTION with the HRESULT in EXCEPINFO::scode. Argument errors name the rgvarg index in
// *argErr. Nothing thrown by a member escapes: std::bad_alloc gives E_OUTOFMEMORY, others E_FAIL
// (both as DISP_E_EXCEPTION). The arguments stay the caller's; *result (may be null) receives a
// value the caller owns and is overwritten, not freed, so pass it empty. A property put takes its
// value as the named DISPID_PROPERTYPUT argument or, failing that, the last positional one.
// The dispatch functions are reentrant; an object's own thread rules are its business.
#include <cstdint>
#include <string_view>

#include "platform/base/export.h"
#include "platform/com/variant.h"

using DISPID = int32_t;
using MEMBERID = DISPID;

constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

struct DISPPARAMS {
    VARIANTARG* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    UINT cArgs = 0;
    UINT cNamedArgs = 0;
};

// Filled by Invoke on DISP_E_EXCEPTION; the BSTRs (null unless set) belong to the caller.
struct EXCEPINFO {
    WORD wCode = 0;
    BSTR bstrSource = nullptr;
    BSTR bstrDescription = nullptr;
    BSTR bstrHelpFile = nullptr;
    DWORD dwHelpContext = 0;
    SCODE scode = 0;
};

struct ITypeInfo; // no type libraries here; always answered with null

struct IDispatch : IUnknown {
    static constexpr IID iid{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, const OLECHAR* const* names, UINT count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;

protected:
    ~IDispatch() = default;
};

struct ISupportErrorInfo : IUnknown {
    static constexpr IID iid{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
    // S_OK when members of the interface iid report errors through error objects, else S_FALSE.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

inline constexpr const IID& IID_IDispatch = IDispatch::iid;
inline constexpr const IID& IID_ISupportErrorInfo = ISupportErrorInfo::iid;

namespace ql {

// Kinds of member, with the values of the DISPATCH_* flags.
enum DispKind : uint16_t {
    DispMethod = DISPATCH_METHOD,
    DispGet = DISPATCH_PROPERTYGET,
    DispLet = DISPATCH_PROPERTYPUT,
    DispSet = DISPATCH_PROPERTYPUTREF,
};

struct DispParam {
    const char* name;
    // The declared kind: a value kind (VT_I4, VT_BSTR, VT_DISPATCH, ...), VT_VARIANT for any
    // value, or VT_BYREF | kind for a by-reference parameter.
    VARTYPE type;
    bool optional = false;
    // Value of an omitted optional parameter: numberDefault for numeric and BOOL kinds,
    // textDefault (UTF-8) for VT_BSTR; an omitted VT_VARIANT parameter is the missing marker
    // (ql::isMissing), an omitted object parameter is null.
    double numberDefault = 0;
    const char* textDefault = nullptr;
};

// Calls the member on self (the interface pointer the table belongs to). args[i] is parameter i
// in declaration order, already of the declared kind and borrowed for the call; a by-reference
// parameter points at storage the member may change (freeing a BSTR or object it replaces),
// which goes back to the caller's variable. For let / set rows the last parameter is the
// assigned value. result is preset to the member's result kind with a zero value (EMPTY for
// VT_VARIANT); the member stores a value it owns there, e.g.
// `return self->get_Count(&result->lVal);`. A failing HRESULT discards the result.
using DispThunk = HRESULT (*)(void* self, VARIANT* args, VARIANT* result);

struct DispMember {
    const char* name; // ASCII; matched ignoring case
    DISPID id;
    DispKind kind;
    VARTYPE result = VT_EMPTY; // VT_EMPTY: no result
    const DispParam* params = nullptr;
    uint16_t paramCount = 0;
    DispThunk call = nullptr;
    const char* help = nullptr; // UTF-8 help string, may be null
};

struct DispTable {
    const DispMember* members;
    size_t count;
};

// The first row named name (ignoring ASCII case) or with that id and kind; null when none.
QLP_API const DispMember* findDispMember(const DispTable& table, std::string_view name);
QLP_API const DispMember* findDispMember(const DispTable& table, DISPID id, DispKind kind);

QLP_API HRESULT dispGetIDsOfNames(const DispTable& table, const OLECHAR* const* names, UINT count,
                                  DISPID* ids);
QLP_API HRESULT dispInvoke(const DispTable& table, void* self, DISPID id, WORD flags,
                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);
// Frees the BSTRs of an EXCEPINFO and zeroes it.
QLP_API void clearExcepInfo(EXCEPINFO* info);

// The IDispatch part of a dual interface I, answered from I::dispatchTable().
template <class I>
class DispatchOf : public I {
public:
    using Interface = I;

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR* const* names, UINT count, LCID, DISPID* ids) override
    {
        return dispGetIDsOfNames(I::dispatchTable(), names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override
    {
        return dispInvoke(I::dispatchTable(), static_cast<I*>(this), id, flags, params, result,
                          excepInfo, argErr);
    }
};

// ISupportErrorInfo that answers S_OK for the default interface Default only.
template <class Default>
class SupportErrorInfoFor : public ISupportErrorInfo {
public:
    using Interface = ISupportErrorInfo;
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return sameGuid(iid, Default::iid) ? S_OK : S_FALSE;
    }
};

} // namespace ql

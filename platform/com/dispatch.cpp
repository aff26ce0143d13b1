/*
 * Implements table-driven IDispatch: dispGetIDsOfNames resolves a member name and its parameter
 * names against a DispTable, and dispInvoke runs one call. dispInvoke picks the row by DISPID and
 * call flags (selectMember), maps rgvarg entries to declared parameters (mapArguments), converts
 * or defaults each into a CallFrame (prepareArgument, defaultValue), calls the row's thunk, then
 * copies by-reference values back to the caller (writeBack). The CallFrame owns every converted
 * value and frees it when the call returns, so what the member sees is only borrowed.
 */
#include "platform/com/dispatch.h"

#include "platform/text/ascii.h"

#include <new>
#include <vector>

namespace ql {

namespace {

// A null table name compares as the empty string.
bool sameName(const char* tableName, std::string_view name)
{
    return equalsIgnoringAsciiCase(tableName ? tableName : "", name);
}

// Member names are ASCII; any other character in the caller's name makes it unknown.
bool sameName(const char* tableName, const OLECHAR* name)
{
    return equalsIgnoringAsciiCase(std::u16string_view(name), tableName ? tableName : "");
}

// Put flags take precedence: a let row is tried before a set row, and method or get flags are then
// ignored. Otherwise a method row is preferred, so METHOD|PROPERTYGET on a DISPID with both rows
// reaches the method.
const DispMember* selectMember(const DispTable& table, DISPID id, WORD flags)
{
    const DispMember* m = nullptr;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if (flags & DISPATCH_PROPERTYPUT)
            m = findDispMember(table, id, DispLet);
        if (!m && (flags & DISPATCH_PROPERTYPUTREF))
            m = findDispMember(table, id, DispSet);
        return m;
    }
    if (flags & DISPATCH_METHOD)
        m = findDispMember(table, id, DispMethod);
    if (!m && (flags & DISPATCH_PROPERTYGET))
        m = findDispMember(table, id, DispGet);
    return m;
}

// The value of an omitted optional parameter of kind vt.
HRESULT defaultValue(const DispParam& p, VARTYPE vt, VARIANT* out)
{
    // Numeric kinds go through a VT_R8 holding numberDefault: VT_I4 with numberDefault 5 becomes
    // 5.0, then converts to 5.
    switch (vt) {
    case VT_VARIANT:
    case VT_ERROR:
        out->vt = VT_ERROR;
        out->scode = DISP_E_PARAMNOTFOUND;
        return S_OK;
    case VT_BSTR:
        out->vt = VT_BSTR;
        // A null textDefault yields a null BSTR.
        out->bstrVal = p.textDefault ? bstrFromUtf8(p.textDefault) : nullptr;
        return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        out->vt = vt;
        out->punkVal = nullptr;
        return S_OK;
    case VT_BOOL:
        out->vt = VT_BOOL;
        out->boolVal = p.numberDefault != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    default: {
        VARIANT number;
        VariantInit(&number);
        number.vt = VT_R8;
        number.dblVal = p.numberDefault;
        return VariantChangeType(out, &number, 0, vt);
    }
    }
}

// Copies a by-reference parameter's final value back into the caller's variable of another kind.
HRESULT writeBack(const VARIANT& value, VARIANT* target)
{
    // target is the caller's by-reference VARIANT; base is the kind its pointer addresses.
    VARTYPE base = target->vt & ~VT_BYREF;
    // A VARIANT* target takes a copy of the whole value, whatever its kind.
    if (base == VT_VARIANT)
        return VariantCopy(target->pvarVal, &value);
    VARIANT converted;
    VariantInit(&converted);
    // VARIANT_ALPHABOOL makes booleans convert to and from text as the words rather than as
    // numbers.
    HRESULT hr = VariantChangeType(&converted, &value, VARIANT_ALPHABOOL, base);
    if (FAILED(hr))
        return hr;
    switch (base) {
    case VT_BSTR:
        // The replaced BSTR is freed before the converted one is handed over; the object cases
        // below release the old reference the same way.
        SysFreeString(*target->pbstrVal);
        *target->pbstrVal = converted.bstrVal;
        return S_OK;
    case VT_UNKNOWN:
        if (*target->ppunkVal)
            (*target->ppunkVal)->Release();
        *target->ppunkVal = converted.punkVal;
        return S_OK;
    case VT_DISPATCH:
        if (*target->ppdispVal)
            (*target->ppdispVal)->Release();
        *target->ppdispVal = converted.pdispVal;
        return S_OK;
    case VT_I1: *target->pcVal = converted.cVal; break;
    case VT_UI1: *target->pbVal = converted.bVal; break;
    case VT_I2: *target->piVal = converted.iVal; break;
    case VT_UI2: *target->puiVal = converted.uiVal; break;
    case VT_I4: case VT_INT: *target->plVal = converted.lVal; break;
    case VT_UI4: case VT_UINT: *target->pulVal = converted.ulVal; break;
    case VT_I8: *target->pllVal = converted.llVal; break;
    case VT_R4: *target->pfltVal = converted.fltVal; break;
    case VT_R8: *target->pdblVal = converted.dblVal; break;
    case VT_BOOL: *target->pboolVal = converted.boolVal; break;
    case VT_ERROR: *target->pscode = converted.scode; break;
    case VT_DECIMAL: *target->pdecVal = converted.decVal; break;
    // Kinds without a case are rejected; converted is cleared because nothing took its contents.
    default: VariantClear(&converted); return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// Argument storage of one call; everything it owns is freed with it.
struct CallFrame {
    // Each parameter starts as omitted (-1), and both VARIANT vectors start EMPTY so the
    // destructor can clear temps after an early failure.
    explicit CallFrame(size_t n) : args(n), temps(n), source(n, -1), writeBack(n, false)
    {
        for (size_t i = 0; i < n; ++i) {
            VariantInit(&args[i]);
            VariantInit(&temps[i]);
        }
    }
    ~CallFrame()
    {
        // Only temps are cleared: args entries are bitwise views of temps or of the caller's
        // rgvarg and must not be freed twice.
        for (VARIANT& t : temps)
            VariantClear(&t);
    }
    std::vector<VARIANT> args;  // what the member sees; borrows from temps or the caller
    std::vector<VARIANT> temps; // owned converted values
    std::vector<int> source;    // rgvarg index per parameter, -1 when omitted
    // True where a converted by-reference value must be copied back into the caller's variable
    // after the call.
    std::vector<bool> writeBack;
};

// Which rgvarg entry feeds which parameter.
HRESULT mapArguments(const DispMember& m, const DISPPARAMS& dp, CallFrame& f, UINT* argErr)
{
    // For let/set rows the last parameter is the assigned value and the earlier ones are indexes;
    // for other rows every parameter is an index slot.
    const bool put = m.kind == DispLet || m.kind == DispSet;
    if (put && m.paramCount == 0)
        return DISP_E_BADPARAMCOUNT;
    // A let row with 2 parameters gives valueSlot 1 and indexSlots 1; for a method row valueSlot
    // equals paramCount and is never used.
    const UINT valueSlot = put ? m.paramCount - 1u : m.paramCount;
    const UINT indexSlots = put ? m.paramCount - 1u : m.paramCount;
    // Named arguments are rgvarg[0..cNamedArgs-1]; each must name an index slot below indexSlots,
    // or DISPID_PROPERTYPUT on a put, and no slot may be named twice.
    for (UINT i = 0; i < dp.cNamedArgs; ++i) {
        DISPID pid = dp.rgdispidNamedArgs[i];
        UINT slot = 0;
        if (put && pid == DISPID_PROPERTYPUT) {
            slot = valueSlot;
        } else if (pid >= 0 && UINT(pid) < indexSlots) {
            slot = UINT(pid);
        } else {
            if (argErr)
                *argErr = i;
            return DISP_E_PARAMNOTFOUND;
        }
        if (f.source[slot] != -1) {
            if (argErr)
                *argErr = i;
            return DISP_E_PARAMNOTFOUND;
        }
        f.source[slot] = int(i);
    }
    // Positional arguments follow the named ones in rgvarg in reversed order, so
    // rgvarg[cNamedArgs] is the last positional argument.
    UINT positional = dp.cArgs - dp.cNamedArgs;
    if (put && f.source[valueSlot] == -1) {
        // A put without the named value: the last positional argument is the value.
        if (positional == 0)
            return DISP_E_BADPARAMCOUNT;
        // Trace: a let Item(2) = x with cArgs 2 and no named arguments puts the value at
        // rgvarg[0], positional drops to 1, and index parameter 0 comes from rgvarg[1].
        f.source[valueSlot] = int(dp.cNamedArgs);
        --positional;
    }
    // More positional arguments than index slots is a count error; fewer is fine, the rest stay
    // omitted and dispInvoke checks them against optional.
    if (positional > indexSlots)
        return DISP_E_BADPARAMCOUNT;
    // Positional parameter p comes from rgvarg[cArgs-1-p]; one already filled by a named argument
    // is an error naming that rgvarg index.
    for (UINT p = 0; p < positional; ++p) {
        int index = int(dp.cArgs - 1 - p);
        if (f.source[p] != -1) {
            if (argErr)
                *argErr = UINT(index);
            return DISP_E_PARAMNOTFOUND;
        }
        f.source[p] = index;
    }
    return S_OK;
}

HRESULT prepareArgument(const DispParam& p, VARIANT* given, CallFrame& f, size_t j)
{
    const bool byRef = (p.type & VT_BYREF) != 0;
    const VARTYPE kind = p.type & ~VT_BYREF;
    VARIANT& temp = f.temps[j];
    // The caller passed a by-reference variable of exactly the declared kind, so the member works
    // on it directly, with no temp and no write-back.
    if (byRef && given && given->vt == p.type && given->byref) {
        f.args[j] = *given; // the caller's own variable
        return S_OK;
    }
    HRESULT hr = S_OK;
    if (!given)
        hr = defaultValue(p, kind, &temp);
    else if (kind == VT_VARIANT)
        hr = VariantCopyInd(&temp, given);
    else
        hr = VariantChangeType(&temp, given, VARIANT_ALPHABOOL, kind);
    if (FAILED(hr))
        return hr;
    if (byRef) {
        f.args[j].vt = p.type;
        // For other kinds the pointer addresses the start of temp's value union (bVal), which the
        // member reads as the declared kind.
        f.args[j].byref = kind == VT_VARIANT ? static_cast<void*>(&temp) : static_cast<void*>(&temp.bVal);
        // Write-back only happens when the caller gave a non-null by-reference variable; a
        // by-value or omitted argument leaves its converted value in temp only.
        f.writeBack[j] = given && (given->vt & VT_BYREF) && given->byref;
    } else {
        f.args[j] = temp;
    }
    return S_OK;
}

} // namespace

const DispMember* findDispMember(const DispTable& table, std::string_view name)
{
    for (size_t i = 0; i < table.count; ++i) {
        if (sameName(table.members[i].name, name))
            return &table.members[i];
    }
    return nullptr;
}

const DispMember* findDispMember(const DispTable& table, DISPID id, DispKind kind)
{
    for (size_t i = 0; i < table.count; ++i) {
        if (table.members[i].id == id && table.members[i].kind == kind)
            return &table.members[i];
    }
    return nullptr;
}

HRESULT dispGetIDsOfNames(const DispTable& table, const OLECHAR* const* names, UINT count, DISPID* ids)
{
    if (!names || !ids)
        return E_POINTER;
    if (count == 0)
        return S_OK;
    // Only the first row with a matching name supplies the DISPID.
    const DispMember* first = nullptr;
    if (names[0]) {
        for (size_t i = 0; i < table.count && !first; ++i) {
            if (sameName(table.members[i].name, names[0]))
                first = &table.members[i];
        }
    }
    HRESULT hr = S_OK;
    ids[0] = first ? first->id : DISPID_UNKNOWN;
    if (!first)
        hr = DISP_E_UNKNOWNNAME;
    // Further names are parameter names of that member, answered with their index.
    for (UINT k = 1; k < count; ++k) {
        ids[k] = DISPID_UNKNOWN;
        // Every row with the member's name is searched, so a parameter declared only on the let
        // row is still found; the search stops at the first match.
        for (size_t i = 0; first && names[k] && i < table.count && ids[k] == DISPID_UNKNOWN; ++i) {
            const DispMember& m = table.members[i];
            if (!sameName(m.name, std::string_view(first->name)))
                continue;
            for (uint16_t j = 0; j < m.paramCount; ++j) {
                if (sameName(m.params[j].name, names[k])) {
                    ids[k] = j;
                    break;
                }
            }
        }
        // An unknown name still gets DISPID_UNKNOWN while the other names are still answered; the
        // result is then DISP_E_UNKNOWNNAME.
        if (ids[k] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

void clearExcepInfo(EXCEPINFO* info)
{
    if (!info)
        return;
    // The BSTRs belong to the EXCEPINFO; freeing them before zeroing keeps a reused EXCEPINFO from
    // leaking them.
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    *info = EXCEPINFO{};
}

HRESULT dispInvoke(const DispTable& table, void* self, DISPID id, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr)
{
    if (!params)
        return E_INVALIDARG;
    const DISPPARAMS& dp = *params;
    // Inconsistent DISPPARAMS are rejected before any entry is read: arguments without an array,
    // more named than total, or named arguments without ids.
    if ((dp.cArgs && !dp.rgvarg) || dp.cNamedArgs > dp.cArgs || (dp.cNamedArgs && !dp.rgdispidNamedArgs))
        return E_INVALIDARG;
    const DispMember* m = selectMember(table, id, flags);
    if (!m)
        return DISP_E_MEMBERNOTFOUND;
    try {
        CallFrame f(m->paramCount);
        HRESULT hr = mapArguments(*m, dp, f, argErr);
        if (FAILED(hr))
            return hr;
        for (size_t j = 0; j < m->paramCount; ++j) {
            const DispParam& p = m->params[j];
            VARIANT* given = f.source[j] >= 0 ? &dp.rgvarg[f.source[j]] : nullptr;
            // A missing marker counts as omitted, like an argument that was never passed.
            if (given && isMissing(*given))
                given = nullptr;
            if (!given && !p.optional) {
                // A parameter never passed is a count error; one passed as missing is
                // PARAMNOTOPTIONAL naming its rgvarg index.
                if (f.source[j] < 0)
                    return DISP_E_BADPARAMCOUNT;
                if (argErr)
                    *argErr = UINT(f.source[j]);
                return DISP_E_PARAMNOTOPTIONAL;
            }
            hr = prepareArgument(p, given, f, j);
            if (FAILED(hr)) {
                if (argErr && f.source[j] >= 0)
                    *argErr = UINT(f.source[j]);
                return hr;
            }
        }
        VARIANT value;
        VariantInit(&value);
        // Presetting vt gives the member a zeroed value of its result kind; VT_VARIANT rows and
        // rows without a result start EMPTY.
        if (m->result != VT_VARIANT)
            value.vt = m->result;
        try {
            // A row without a thunk answers E_NOTIMPL, which surfaces as DISP_E_EXCEPTION like any
            // member failure.
            hr = m->call ? m->call(self, f.args.data(), &value) : E_NOTIMPL;
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
            hr = E_FAIL;
        }
        if (FAILED(hr)) {
            VariantClear(&value);
            if (excepInfo) {
                // Earlier contents of excepInfo are freed first; only scode is set, so source,
                // description and help file stay null.
                clearExcepInfo(excepInfo);
                excepInfo->scode = hr;
            }
            return DISP_E_EXCEPTION;
        }
        if (result)
            *result = value;
        else
            VariantClear(&value);
        // Converted by-reference values reach the caller's variables only after a successful call.
        for (size_t j = 0; j < m->paramCount; ++j) {
            if (!f.writeBack[j])
                continue;
            hr = writeBack(f.temps[j], &dp.rgvarg[f.source[j]]);
            if (FAILED(hr)) {
                if (argErr)
                    *argErr = UINT(f.source[j]);
                return hr;
            }
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace ql

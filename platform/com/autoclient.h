#pragma once
// Late-bound calls by member name, the way an outside automation client (a script, a form) uses
// an object: names go through GetIDsOfNames, arguments through Invoke in reversed order. Tests of
// the automation classes use it to prove that those classes work from outside.
//
//   ql::AutomationClient bag;
//   ql::AutomationClient::create("Vendor.Bag", &bag);
//   bag.put("Caption", "x");
//   int32_t n = 0;
//   bag.call("Tally", {ql::byRef(n)});   // by-reference argument written back into n
//
// Every call answers S_OK, a dispatch error (DISP_E_UNKNOWNNAME, DISP_E_BADPARAMCOUNT,
// DISP_E_TYPEMISMATCH, ...), or, when the member itself failed, the member's own HRESULT (taken
// from the EXCEPINFO of DISP_E_EXCEPTION). Used by one thread at a time.
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/base/export.h"
#include "platform/com/dispatch.h"

namespace ql {

class QLP_API AutomationClient {
public:
    AutomationClient() = default;
    explicit AutomationClient(IDispatch* object) : m_object(object) {}

    // A new object of the class registered under progId.
    static HRESULT create(std::string_view progId, AutomationClient* out);
    // The object held by v (VT_DISPATCH, or VT_UNKNOWN that answers IDispatch), by reference too.
    static HRESULT fromVariant(const VARIANT& v, AutomationClient* out);

    IDispatch* object() const { return m_object.get(); }
    explicit operator bool() const { return static_cast<bool>(m_object); }
    void reset() { m_object.reset(); }

    HRESULT idOf(std::string_view name, DISPID* out) const;
    // Property get (with index arguments when it has any).
    HRESULT get(std::string_view name, Variant* result, std::initializer_list<Variant> args = {});
    // Property let / set (object reference); index arguments come before the value.
    HRESULT put(std::string_view name, const Variant& value, std::initializer_list<Variant> index = {});
    HRESULT putRef(std::string_view name, const Variant& value);
    // Method call, or a property get used as one (as Basic does).
    HRESULT call(std::string_view name, std::initializer_list<Variant> args = {}, Variant* result = nullptr);
    // The items of a collection through its _NewEnum and IEnumVARIANT.
    HRESULT items(std::vector<Variant>* out);

    // rgvarg index of the argument that the last failed call named (0 when none).
    UINT lastArgError() const { return m_argErr; }

private:
    HRESULT invoke(DISPID id, WORD flags, std::initializer_list<Variant> args, const Variant* value,
                   Variant* result);
    HRESULT invokeByName(std::string_view name, WORD flags, std::initializer_list<Variant> args,
                         const Variant* value, Variant* result);

    ComPtr<IDispatch> m_object;
    UINT m_argErr = 0;
};

} // namespace ql

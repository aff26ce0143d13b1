#pragma once
// The server side of a module (shared library) that offers classes: a static table of its
// classes, class factories over it, and its four plain exports. A module defines the exports with
// one line at file scope:
//
//   QL_COM_MODULE_EXPORTS(kClasses)
//
// where the argument is any expression giving the module's std::span<const ClassEntry> (a static
// array, or a function call that builds the table on first use). An exception thrown while the
// table is built or used does not cross the export: it answers E_OUTOFMEMORY for bad_alloc and
// E_FAIL otherwise.
//
// Registration writes one registry entry per class (registry.h) naming the module by the absolute
// path it was loaded from; the first failed write ends it with that HRESULT (nothing is rolled
// back). Unregistration removes the entries. The module may be unloaded when no object, class
// factory or server lock of it is alive.
#include <cstddef>
#include <new>
#include <span>
#include <utility>

#include "platform/base/export.h"
#include "platform/base/exportguard.h"
#include "platform/com/object.h"

namespace ql {

using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

// What a class does with an outer unknown offered at creation.
enum class Aggregation : uint8_t {
    Refuse, // CLASS_E_NOAGGREGATION
    Allow,  // passed to the creation function (createObject<T> handles it)
    Ignore, // dropped: the object is made stand-alone
};

struct ClassEntry {
    CLSID clsid;
    const char* name;                     // display name (UTF-8)
    const char* progId;                   // "Vendor.Class.1", or null
    const char* versionIndependentProgId; // "Vendor.Class", or null
    const char* threadingModel;           // note for the registry, or null
    CreateFunction create;                // e.g. &ql::createObject<Bag>
    Aggregation aggregation = Aggregation::Refuse;
    // Further registry lines "key=value" (a filter's merit, pins, media types), or null.
    const char* const* extras = nullptr;
    size_t extraCount = 0;
};

using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();

// A class factory for clsid from classes, counted in module; CLASS_E_CLASSNOTAVAILABLE when the
// table has no such class.
QLP_API HRESULT getClassObjectFrom(std::span<const ClassEntry> classes, REFCLSID clsid, REFIID iid,
                                   void** out, ModuleState& module);
// anchor: any address inside the module, which names the module file.
QLP_API HRESULT registerClasses(std::span<const ClassEntry> classes, const void* anchor);
QLP_API HRESULT unregisterClasses(std::span<const ClassEntry> classes);

// The calling module's versions (hidden, so each module's count is its own).
[[gnu::visibility("hidden")]] inline HRESULT moduleGetClassObject(std::span<const ClassEntry> classes,
                                                                  REFCLSID clsid, REFIID iid, void** out)
{
    return getClassObjectFrom(classes, clsid, iid, out, thisModule());
}
[[gnu::visibility("hidden")]] inline HRESULT moduleCanUnloadNow()
{
    return thisModule().count() == 0 ? S_OK : S_FALSE;
}
[[gnu::visibility("hidden")]] inline HRESULT moduleRegister(std::span<const ClassEntry> classes)
{
    return registerClasses(classes, &thisModule());
}
[[gnu::visibility("hidden")]] inline HRESULT moduleUnregister(std::span<const ClassEntry> classes)
{
    return unregisterClasses(classes);
}

// Runs one export's body; nothing thrown leaves the module.
template <class Body>
[[gnu::visibility("hidden")]] HRESULT moduleExportCall(Body&& body) noexcept
{
    return guardExportHr(std::forward<Body>(body));
}

} // namespace ql

#define QL_COM_MODULE_EXPORTS(classes)                                                                \
    QL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)                      \
    {                                                                                                \
        return ::ql::moduleExportCall([&] { return ::ql::moduleGetClassObject(classes, clsid, iid, out); }); \
    }                                                                                                \
    QL_EXPORT HRESULT DllCanUnloadNow() { return ::ql::moduleCanUnloadNow(); }                        \
    QL_EXPORT HRESULT DllRegisterServer()                                                            \
    {                                                                                                \
        return ::ql::moduleExportCall([] { return ::ql::moduleRegister(classes); });                 \
    }                                                                                                \
    QL_EXPORT HRESULT DllUnregisterServer()                                                          \
    {                                                                                                \
        return ::ql::moduleExportCall([] { return ::ql::moduleUnregister(classes); });               \
    }

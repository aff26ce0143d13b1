#pragma once
// Creating registered classes: look the class up in the registry (registry.h), load its module by
// the registered absolute path, ask the module's factory symbol for a class factory and create.
// Loaded modules stay loaded until freeUnusedLibraries finds them idle. Thread-safe.
//
// Results: REGDB_E_CLASSNOTREG for an unknown CLSID, CO_E_CLASSSTRING for an unknown ProgID,
// CO_E_DLLNOTFOUND when the module cannot be loaded, CO_E_ERRORINDLL when it lacks the factory
// symbol (both reported on the debug output), else what the module's factory answers.
#include <string_view>

#include "platform/base/export.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

namespace ql {

QLP_API HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** out);
QLP_API HRESULT createInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out);
// progId ignoring case, versioned (".1") or version-independent.
QLP_API HRESULT createInstance(std::string_view progId, IUnknown* outer, REFIID iid, void** out);
QLP_API HRESULT clsidFromProgId(std::string_view progId, CLSID* out);
// Unloads each loaded module whose DllCanUnloadNow answers S_OK; answers how many went.
QLP_API size_t freeUnusedLibraries();

} // namespace ql

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// The Windows names, for code that creates objects the usual way. Only in-process servers exist:
// a context without CLSCTX_INPROC_SERVER finds nothing (REGDB_E_CLASSNOTREG).
QLP_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
QLP_API HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* out);

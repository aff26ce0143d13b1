/*
 * Creates objects of registered classes: the public functions resolve a ProgID or CLSID through
 * ClassRegistry::fromEnvironment, classObjectFromRecord loads the record's module and calls its
 * factory symbol for the class object, and createInstance asks that IClassFactory for the
 * instance. Loaded modules sit in one process-wide map guarded by a recursive mutex, which
 * freeUnusedLibraries also walks to drop modules whose DllCanUnloadNow answers S_OK. The
 * Windows-named functions at the end only check their arguments and forward to the ql versions.
 */
#include "platform/com/create.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/base/diagnostics.h"
#include "platform/base/neverdestroyed.h"
#include "platform/com/module.h"
#include "platform/com/registry.h"
#include "platform/kernel/library.h"
#include "platform/text/encoding.h"

namespace ql {

namespace {

struct LoadedModules {
    // Recursive: a module's factory may create objects of other modules.
    std::recursive_mutex lock;
    // Keyed by the path string exactly as the record stores it, so records naming one module by
    // the same path share a single entry.
    std::map<std::string, SharedLibrary> libraries; // by absolute path, one reference each
};

LoadedModules& loaded()
{
    // Never closed at exit: objects of the modules may be released after any static destructor.
    static NeverDestroyed<LoadedModules> modules;
    return *modules;
}

HRESULT classObjectFromRecord(const ClassRecord& r, REFIID iid, void** out)
{
    LoadedModules& m = loaded();
    std::lock_guard guard(m.lock);
    // fresh holds a module opened by this call; it enters the map only after its factory symbol is
    // found, so a module lacking the symbol is not kept for later calls.
    SharedLibrary fresh;
    const SharedLibrary* library = nullptr;
    if (auto it = m.libraries.find(r.modulePath); it != m.libraries.end()) {
        library = &it->second;
    } else {
        if (FAILED(fresh.open(r.modulePath))) {
            outputDebugString("class registry: cannot load " + r.modulePath + ": " + fresh.error());
            return CO_E_DLLNOTFOUND;
        }
        library = &fresh;
    }
    auto getClassObject = library->function<DllGetClassObjectFunction>(r.factorySymbol.c_str());
    if (!getClassObject) {
        outputDebugString("class registry: " + r.modulePath + " has no " + r.factorySymbol);
        return CO_E_ERRORINDLL;
    }
    if (fresh.isOpen())
        m.libraries.emplace(r.modulePath, std::move(fresh));
    // The factory runs with the lock still held, so a factory that creates objects of other
    // modules re-enters this code on the same thread, which the recursive mutex allows.
    return getClassObject(r.clsid, iid, out);
}

} // namespace

HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    // *out is nulled first so the early failures here leave it null.
    if (!out)
        return E_POINTER;
    *out = nullptr;
    try {
        auto record = ClassRegistry::fromEnvironment().find(clsid);
        if (!record)
            return REGDB_E_CLASSNOTREG;
        return classObjectFromRecord(*record, iid, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT createInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<IClassFactory> factory;
    // The factory is held by ComPtr and released when this returns, after CreateInstance has run.
    HRESULT hr = getClassObject(clsid, IClassFactory::iid, factory.putVoid());
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(outer, iid, out);
}

HRESULT clsidFromProgId(std::string_view progId, CLSID* out)
{
    if (!out)
        return E_POINTER;
    *out = GUID_NULL;
    try {
        auto record = ClassRegistry::fromEnvironment().findProgId(progId);
        if (!record)
            return CO_E_CLASSSTRING;
        *out = record->clsid;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT createInstance(std::string_view progId, IUnknown* outer, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // No initialisation needed: clsidFromProgId writes GUID_NULL before any failure.
    CLSID clsid;
    HRESULT hr = clsidFromProgId(progId, &clsid);
    if (FAILED(hr))
        return hr;
    return createInstance(clsid, outer, iid, out);
}

size_t freeUnusedLibraries()
{
    LoadedModules& m = loaded();
    std::lock_guard guard(m.lock);
    size_t unloaded = 0;
    for (auto it = m.libraries.begin(); it != m.libraries.end();) {
        auto canUnload = it->second.function<DllCanUnloadNowFunction>("DllCanUnloadNow");
        // A module without a DllCanUnloadNow export is never unloaded; erasing the entry drops the
        // map's reference to it.
        if (canUnload && canUnload() == S_OK) {
            it = m.libraries.erase(it);
            ++unloaded;
        } else {
            ++it;
        }
    }
    return unloaded;
}

} // namespace ql

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Only the CLSCTX_INPROC_SERVER bit matters: a context of 0x5 proceeds, 0x4 answers
    // REGDB_E_CLASSNOTREG.
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    return ql::createInstance(clsid, outer, iid, out);
}

HRESULT CLSIDFromProgID(const OLECHAR* progId, CLSID* out)
{
    if (!progId || !out)
        return E_INVALIDARG;
    // A plain 0-terminated text, not a BSTR: no length prefix to read.
    return ql::clsidFromProgId(ql::utf16ToUtf8(std::u16string_view(progId)), out);
}

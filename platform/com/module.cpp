/*
 * Hands out class factories over a module's class table and writes or removes the registry entries
 * for its classes. getClassObjectFrom finds the table entry for a CLSID and makes a new
 * ClassFactory for it on each call. The factory's CreateInstance applies the entry's aggregation
 * rule before calling the entry's creation function. registerClasses turns each entry into a
 * ClassRecord and writes it through ClassRegistry, and unregisterClasses removes the records by
 * CLSID. Both stop at the first failure and keep what was already done.
 */
#include "platform/com/module.h"

#include <new>
#include <string>

#include "platform/com/registry.h"
#include "platform/kernel/library.h"

namespace ql {

namespace {

// Holds the table entry and the module by reference, so the class table must outlive every factory
// handed out. Through ComObject the factory counts in the module while it lives.
class ClassFactory final : public ComObject<IClassFactory> {
public:
    ClassFactory(const ClassEntry& entry, ModuleState& module)
        : ComObject(nullptr, module), m_entry(entry), m_module(module)
    {
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // With Allow the outer unknown goes on to the creation function unchanged. With Ignore it
        // is dropped, so the object is built stand-alone.
        if (outer) {
            if (m_entry.aggregation == Aggregation::Refuse)
                return CLASS_E_NOAGGREGATION;
            if (m_entry.aggregation == Aggregation::Ignore)
                outer = nullptr;
        }
        if (!m_entry.create)
            return E_NOTIMPL;
        // Exceptions from the creation function become HRESULTs here, so none leaves the factory.
        try {
            return m_entry.create(outer, iid, out);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }

    HRESULT LockServer(BOOL lock) override
    {
        // This moves the same count that DllCanUnloadNow reads, so each lock needs a matching
        // unlock.
        if (lock)
            m_module.lock();
        else
            m_module.unlock();
        return S_OK;
    }

private:
    const ClassEntry& m_entry;
    ModuleState& m_module;
};

std::string optionalText(const char* s)
{
    // A null string becomes empty, and formatRecord leaves out the line of an empty optional
    // field.
    return s ? std::string(s) : std::string();
}

} // namespace

HRESULT getClassObjectFrom(std::span<const ClassEntry> classes, REFCLSID clsid, REFIID iid, void** out,
                           ModuleState& module)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The first entry with a matching CLSID wins.
    for (const ClassEntry& entry : classes) {
        if (!sameGuid(entry.clsid, clsid))
            continue;
        auto factory = makeObject<ClassFactory>(entry, module);
        if (!factory)
            return E_OUTOFMEMORY;
        return factory->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT registerClasses(std::span<const ClassEntry> classes, const void* anchor)
{
    // The path comes from anchor, and an empty result means the module file could not be named.
    const std::string path = modulePath(anchor);
    if (path.empty())
        return E_FAIL;
    try {
        ClassRegistry registry = ClassRegistry::fromEnvironment();
        for (const ClassEntry& entry : classes) {
            ClassRecord r;
            r.clsid = entry.clsid;
            r.name = optionalText(entry.name);
            r.progId = optionalText(entry.progId);
            r.versionIndependentProgId = optionalText(entry.versionIndependentProgId);
            // CurVer is written only when the entry has a version-independent ProgID.
            r.curVer = r.progId;
            r.modulePath = path;
            r.factorySymbol = kDefaultFactorySymbol;
            r.threadingModel = optionalText(entry.threadingModel);
            // Each extra is split at its first '=', so "merit=a=b" gives key "merit" and value
            // "a=b". A null extra or one without '=' ends registration with E_INVALIDARG, and
            // classes already written stay.
            for (size_t i = 0; i < entry.extraCount; ++i) {
                std::string_view line = entry.extras[i] ? entry.extras[i] : "";
                size_t eq = line.find('=');
                if (eq == std::string_view::npos)
                    return E_INVALIDARG;
                r.extras.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
            }
            HRESULT hr = registry.write(r);
            if (FAILED(hr))
                return hr;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT unregisterClasses(std::span<const ClassEntry> classes)
{
    try {
        ClassRegistry registry = ClassRegistry::fromEnvironment();
        for (const ClassEntry& entry : classes) {
            // A missing entry gives S_FALSE, which is not a failure, so the loop goes on.
            HRESULT hr = registry.remove(entry.clsid);
            if (FAILED(hr))
                return hr;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace ql

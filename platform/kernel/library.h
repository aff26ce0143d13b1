#pragma once
// Shared objects: where a module sits, and loading one by its absolute path. Libraries that load
// others find them in their own folder (moduleFolder of an address inside them), never through
// the loader's search path.
#include <string>

#include "platform/base/export.h"
#include "platform/base/hresult.h"

namespace ql {

// The absolute path (symbolic links resolved) of the shared object or executable that holds
// anchor, e.g. the address of a function of the caller; "" when the loader knows none.
QLP_API std::string modulePath(const void* anchor);
// The folder of modulePath(anchor); "" when that is "".
QLP_API std::string moduleFolder(const void* anchor);

// One reference to a loaded shared object, released when the object goes. Symbols are bound at
// load and kept local to the library (RTLD_NOW | RTLD_LOCAL).
class QLP_API SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Closes what was open first. A path that is not absolute is refused with E_INVALIDARG; a
    // missing file answers its errno's HRESULT; a file the loader refuses, E_FAIL. error() says
    // why in every case.
    HRESULT open(const std::string& absolutePath);
    void close();
    bool isOpen() const { return m_handle != nullptr; }
    const std::string& error() const { return m_error; }

    // nullptr when the library is closed or has no such symbol.
    void* symbol(const char* name) const;
    template <class Function>
    Function function(const char* name) const
    {
        return reinterpret_cast<Function>(symbol(name));
    }

    // Whether the process has the library at absolutePath loaded now (by anyone), without loading it.
    static bool isLoaded(const std::string& absolutePath);

private:
    void* m_handle = nullptr;
    std::string m_error;
};

} // namespace ql

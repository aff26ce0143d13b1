/*
 * Finds the file that a code address belongs to, and holds shared objects loaded by absolute path.
 * modulePath asks dladdr for the loader's name of the object and resolves it with realpath, and
 * moduleFolder cuts that result at its last '/'. A SharedLibrary owns one dlopen handle: open
 * closes any earlier handle, checks the path and then loads, moves hand the handle over, and close
 * or the destructor releases it.
 */
#include "platform/kernel/library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ql {

std::string modulePath(const void* anchor)
{
    Dl_info info{};
    if (!anchor || !::dladdr(anchor, &info) || !info.dli_fname || !*info.dli_fname)
        return {};
    // The loader keeps the name it was given, which may be relative or a link.
    char* resolved = ::realpath(info.dli_fname, nullptr);
    if (!resolved)
        return {};
    std::string path(resolved);
    // realpath with a null buffer allocates the result with malloc, so it is freed once copied.
    std::free(resolved);
    return path;
}

std::string moduleFolder(const void* anchor)
{
    const std::string path = modulePath(anchor);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    // A module at the root, such as "/libx.so", gives "/" rather than "".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

SharedLibrary::~SharedLibrary()
{
    close();
}

// The source is left with a null handle, so its destructor does not dlclose the handle this object
// now owns.
SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_error(std::move(other.m_error))
{
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept
{
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_error = std::move(other.m_error);
    }
    return *this;
}

HRESULT SharedLibrary::open(const std::string& absolutePath)
{
    close();
    m_error.clear();
    // A bare or relative name would make the loader search its path or the current folder.
    if (absolutePath.empty() || absolutePath.front() != '/') {
        m_error = "not an absolute path: " + absolutePath;
        return E_INVALIDARG;
    }
    struct stat st{};
    // Running stat first reports a missing or unreachable file by its errno rather than by the
    // loader's text.
    if (::stat(absolutePath.c_str(), &st) != 0) {
        const int err = errno;
        m_error = absolutePath + ": " + std::strerror(err);
        return hresultFromErrno(err);
    }
    m_handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = ::dlerror();
        m_error = why ? why : absolutePath + ": cannot be loaded";
        return E_FAIL;
    }
    return S_OK;
}

void SharedLibrary::close()
{
    if (m_handle)
        ::dlclose(std::exchange(m_handle, nullptr));
}

void* SharedLibrary::symbol(const char* name) const
{
    return m_handle && name ? ::dlsym(m_handle, name) : nullptr;
}

bool SharedLibrary::isLoaded(const std::string& absolutePath)
{
    if (absolutePath.empty() || absolutePath.front() != '/')
        return false;
    // RTLD_NOLOAD only finds an object that is already loaded; the handle it answers is a
    // reference, so it is released at once.
    void* handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    ::dlclose(handle);
    return true;
}

} // namespace ql

// Folders: making, removing, listing and syncing them.
#include "platform/kernel/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/kernel/files_internal.h"
#include "platform/text/ascii.h"

namespace ql {

using fileio::errnoResult;

HRESULT createFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) == 0)
        return S_OK;
    const int err = errno;
    if (err == EEXIST && folderExists(path))
        return S_FALSE;
    errno = err;
    return errnoResult();
}

HRESULT createUniqueFolder(const std::string& parent, std::string_view prefix, std::string& out)
{
    if (prefix.find('/') != std::string_view::npos) {
        errno = EINVAL;
        return errnoResult();
    }
    std::string name = parent.empty() ? std::string(".") : parent;
    if (name.back() != '/')
        name += '/';
    name += prefix;
    name += "XXXXXX";
    if (!::mkdtemp(name.data()))
        return errnoResult();
    out = std::move(name);
    return S_OK;
}

HRESULT removeFolder(const std::string& path)
{
    return ::rmdir(path.c_str()) == 0 ? S_OK : errnoResult();
}

HRESULT listFolderFiles(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), &::closedir);
    if (!dir)
        return errnoResult();
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name(e->d_name);
        if (e->d_type != DT_DIR && name != "." && name != "..")
            names.emplace_back(name);
    }
    if (errno != 0) {
        const HRESULT hr = errnoResult();
        names.clear();
        return hr;
    }
    std::sort(names.begin(), names.end());
    return S_OK;
}

namespace {

// FNV-1a of name with ASCII letters folded to lower case.
uint64_t foldedHash(std::string_view name)
{
    uint64_t hash = 1469598103934665603ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(asciiLower(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

HRESULT FolderIndex::load(const std::string& folder)
{
    const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        const int err = errno;
        *this = FolderIndex();
        errno = err;
        return errnoResult();
    }
    return load(fd.get());
}

HRESULT FolderIndex::load(int folderFd)
{
    *this = FolderIndex();
    struct stat st {};
    const int listed = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return errnoResult();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), &::closedir);
    if (!dir) {
        ::close(listed);
        return errnoResult();
    }
    if (::fstat(listed, &st) != 0)
        return errnoResult();
    // A folder's size grows with its entries (ext4: a few dozen bytes each): room for most at once.
    const size_t expected = std::min<size_t>(static_cast<size_t>(st.st_size) / 32, size_t(1) << 22);
    m_entries.reserve(expected);
    m_folded.reserve(expected);
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..")
            continue;
        m_entries.emplace(std::string(name), Entry{static_cast<uint64_t>(e->d_ino), e->d_type == DT_DIR});
        m_folded.insert(foldedHash(name));
    }
    if (errno != 0) {
        const int err = errno;
        *this = FolderIndex();
        errno = err;
        return errnoResult();
    }
    m_device = static_cast<uint64_t>(st.st_dev);
    m_loaded = true;
    return S_OK;
}

const FolderIndex::Entry* FolderIndex::find(std::string_view name) const
{
    const auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

bool FolderIndex::mayHold(std::string_view name) const
{
    return !m_loaded || m_folded.contains(foldedHash(name));
}

HRESULT syncFolder(const std::string& folder)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return errnoResult();
    return ::fsync(fd.get()) == 0 ? S_OK : errnoResult();
}

} // namespace ql

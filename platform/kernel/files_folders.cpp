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

HRESULT syncFolder(const std::string& folder)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return errnoResult();
    return ::fsync(fd.get()) == 0 ? S_OK : errnoResult();
}

} // namespace ql

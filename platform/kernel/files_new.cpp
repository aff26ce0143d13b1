// New files: exclusive names, temporary files and files named only when complete.
#include "platform/kernel/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <utility>

#include "platform/kernel/files_internal.h"
#include "platform/kernel/folders.h"

namespace ql {

using fileio::errnoResult;

namespace {

// A new file "<folder>/<prefix>XXXXXX" made exclusively (mode 0600); its path in path.
UniqueFd createExclusive(const std::string& folder, std::string_view prefix, std::string& path)
{
    if (prefix.find('/') != std::string_view::npos || folder.empty()) {
        errno = EINVAL;
        return UniqueFd();
    }
    path = folder;
    if (path.back() != '/')
        path += '/';
    path += prefix;
    path += "XXXXXX";
    return UniqueFd(::mkostemp(path.data(), O_CLOEXEC));
}

// Closes fd and removes the file at path (when there is one), keeping errno.
void closeAndRemove(UniqueFd& fd, std::string& path)
{
    const int saved = errno;
    fd.close();
    if (!path.empty())
        ::unlink(path.c_str());
    path.clear();
    errno = saved;
}

// An unnamed file can only be linked into its folder through /proc (or with a capability that
// ordinary users lack), so without /proc it is not worth creating.
bool procFdAvailable()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

} // namespace

namespace fileio {

mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
    return 022;
}

} // namespace fileio

HRESULT createNewFile(const std::string& path, unsigned mode)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid())
        return errnoResult();
    return fd.close() ? S_OK : errnoResult();
}

// ---- TempFile

TempFile::~TempFile()
{
    if (!m_keep)
        discard();
}

TempFile::TempFile(TempFile&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_path(std::move(other.m_path)), m_keep(other.m_keep)
{
    other.m_path.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept
{
    if (this != &other) {
        if (!m_keep)
            discard();
        m_fd = std::move(other.m_fd);
        m_path = std::exchange(other.m_path, std::string());
        m_keep = other.m_keep;
    }
    return *this;
}

HRESULT TempFile::create(const std::string& folder, std::string_view prefix, TempFile& out)
{
    std::string name;
    UniqueFd fd = createExclusive(folder, prefix, name);
    if (!fd.valid())
        return errnoResult();
    TempFile created;
    created.m_fd = std::move(fd);
    created.m_path = std::move(name);
    out = std::move(created);
    return S_OK;
}

HRESULT TempFile::createInTempFolder(std::string_view prefix, TempFile& out)
{
    return create(tempFolder(), prefix, out);
}

bool TempFile::close()
{
    return m_fd.close();
}

void TempFile::discard()
{
    closeAndRemove(m_fd, m_path);
}

// ---- PendingFile

PendingFile::~PendingFile()
{
    discard();
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_folder(std::move(other.m_folder)), m_prefix(std::move(other.m_prefix)),
      m_path(std::exchange(other.m_path, std::string()))
{
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept
{
    if (this != &other) {
        discard();
        m_fd = std::move(other.m_fd);
        m_folder = std::move(other.m_folder);
        m_prefix = std::move(other.m_prefix);
        m_path = std::exchange(other.m_path, std::string());
    }
    return *this;
}

HRESULT PendingFile::create(const std::string& folder, std::string_view prefix, PendingFile& out)
{
    if (prefix.find('/') != std::string_view::npos || folder.empty()) {
        errno = EINVAL;
        return errnoResult();
    }
    PendingFile made;
    made.m_folder = folder;
    made.m_prefix = prefix;
    if (!fileio::unnamedFilesRefused() && procFdAvailable()) {
        made.m_fd = UniqueFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        // Without O_TMPFILE support the kernel or file system answers one of these.
        if (!made.m_fd.valid() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errnoResult();
    }
    if (!made.m_fd.valid()) {
        made.m_fd = createExclusive(folder, prefix, made.m_path);
        if (!made.m_fd.valid())
            return errnoResult();
        if (::fchmod(made.m_fd.get(), 0666 & ~fileio::currentUmask()) != 0 && !fileio::modesUnsupported(errno)) {
            const HRESULT hr = errnoResult();
            made.discard();
            return hr;
        }
    }
    out = std::move(made);
    return S_OK;
}

HRESULT PendingFile::writeAt(const void* data, size_t bytes, uint64_t offset)
{
    return fileio::writeAllAt(m_fd.get(), data, bytes, offset);
}

HRESULT PendingFile::commit(const std::string& path)
{
    if (!m_fd.valid()) {
        errno = EBADF;
        return errnoResult();
    }
    auto fail = [this]() {
        const HRESULT result = errnoResult();
        discard();
        return result;
    };
    if (m_path.empty()) {
        // A link cannot replace a file, so the file gets a hidden name first and that name is
        // renamed over path.
        std::random_device seed;
        std::mt19937 random(seed());
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd.get());
        std::string name;
        for (int attempt = 0;; ++attempt) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
            name = m_folder + "/" + m_prefix + suffix;
            if (::linkat(m_fd.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
                (errno != EEXIST && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0))
                break;
            if (errno != EEXIST || attempt == 100)
                return fail();
        }
        m_path = std::move(name);
    }
    // Some servers refuse to rename a file that is open (SMB answers EBUSY), so the descriptor
    // goes first; its close may report a late write error, which fails the commit.
    if (!m_fd.close() || ::rename(m_path.c_str(), path.c_str()) != 0)
        return fail();
    m_path.clear();
    return S_OK;
}

void PendingFile::discard()
{
    closeAndRemove(m_fd, m_path);
}

} // namespace ql

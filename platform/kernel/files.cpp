#include "platform/kernel/files.h"

#include "platform/text/ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "platform/kernel/folders.h"

namespace ql {

namespace {

HRESULT errnoResult()
{
    const int err = errno;
    return err == 0 ? E_FAIL : hresultFromErrno(err);
}

// Native paths split on '/' only: a '\\' may be part of a Linux file name.
std::string nativeFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The process umask without changing it (umask() can only be read by setting it, which races
// with other threads creating files).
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

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Opens a regular file for reading; FIFOs and devices are refused without blocking on them.
UniqueFd openRegularForReading(const std::string& path, struct stat& st)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return fd;
    if (::fstat(fd.get(), &st) != 0)
        return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return UniqueFd();
    }
    return fd;
}

} // namespace

// ---- UniqueFd

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0) {
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        UniqueFd old(m_fd);
        m_fd = other.release();
    }
    return *this;
}

int UniqueFd::release()
{
    return std::exchange(m_fd, -1);
}

bool UniqueFd::close()
{
    if (m_fd < 0)
        return true;
    // Linux releases the descriptor even when close fails; never retry it.
    return ::close(release()) == 0;
}

// ---- whole files

HRESULT readWholeFile(const std::string& path, uint64_t maxBytes, std::string& out)
{
    out.clear();
    struct stat st{};
    UniqueFd fd = openRegularForReading(path, st);
    if (!fd.valid())
        return errnoResult();
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        errno = EFBIG;
        return E_OUTOFMEMORY;
    }
    out.reserve(static_cast<size_t>(st.st_size));
    // Read to the end rather than trusting st_size: the file may have grown since.
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const HRESULT hr = errnoResult();
            out.clear();
            return hr;
        }
        if (n == 0)
            break;
        if (static_cast<uint64_t>(n) > maxBytes - out.size()) {
            out.clear();
            errno = EFBIG;
            return E_OUTOFMEMORY;
        }
        out.append(chunk, static_cast<size_t>(n));
    }
    return S_OK;
}

HRESULT replaceFileContents(const std::string& path, std::string_view bytes)
{
    return replaceFileContents(path, std::span<const std::string_view>(&bytes, 1));
}

HRESULT replaceFileContents(const std::string& path, std::span<const std::string_view> pieces)
{
    std::string target = path;
    struct stat st{};
    bool exists = false;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A dangling link is replaced by the new file itself.
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    if (::stat(target.c_str(), &st) == 0) {
        exists = true;
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return errnoResult();
        }
        // Root passes any access check, so a file without write bits counts as read-only too.
        if ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            errno = EACCES;
            return errnoResult();
        }
    } else if (errno != ENOENT) {
        return errnoResult();
    }
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());

    TempFile temp;
    HRESULT hr = TempFile::create(nativeFolderOf(target), ".qltmp.", temp);
    if (FAILED(hr))
        return hr;
    auto fail = [&temp]() {
        const HRESULT result = errnoResult();
        temp.discard();
        return result;
    };
    if (::fchmod(temp.fd(), mode) != 0)
        return fail();
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Best effort: only a privileged process may hand a file to another owner.
        [[maybe_unused]] const int ignored = ::fchown(temp.fd(), st.st_uid, st.st_gid);
    }
    for (std::string_view piece : pieces)
        if (!writeAll(temp.fd(), piece))
            return fail();
    if (::fsync(temp.fd()) != 0 || !temp.close())
        return fail();
    if (::rename(temp.path().c_str(), target.c_str()) != 0)
        return fail();
    temp.keep();
    // Make the rename itself durable; the new content is in place whatever this answers.
    UniqueFd folder(::open(nativeFolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
    return S_OK;
}

// ---- MappedFile

MappedFile::~MappedFile()
{
    close();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_open(std::exchange(other.m_open, false))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_open = std::exchange(other.m_open, false);
    }
    return *this;
}

HRESULT MappedFile::open(const std::string& path)
{
    close();
    struct stat st{};
    UniqueFd fd = openRegularForReading(path, st);
    if (!fd.valid())
        return errnoResult();
    if (st.st_size > 0) {
        void* data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd.get(), 0);
        if (data == MAP_FAILED)
            return errnoResult();
        m_data = data;
        m_size = static_cast<size_t>(st.st_size);
    }
    m_open = true;
    return S_OK;
}

void MappedFile::close()
{
    if (m_data != nullptr)
        ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    m_open = false;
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
    if (prefix.find('/') != std::string_view::npos || folder.empty()) {
        errno = EINVAL;
        return errnoResult();
    }
    std::string name = folder;
    if (name.back() != '/')
        name += '/';
    name += prefix;
    name += "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return errnoResult();
    TempFile created;
    created.m_fd = UniqueFd(fd);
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
    const int saved = errno;
    m_fd.close();
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    m_path.clear();
    errno = saved;
}

// ---- identity and queries

std::optional<FileIdentity> fileIdentity(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool isSameFile(const std::string& a, const std::string& b)
{
    const auto ia = fileIdentity(a);
    const auto ib = fileIdentity(b);
    return ia && ib && *ia == *ib;
}

bool fileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool folderExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> fileSize(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    return static_cast<uint64_t>(st.st_size);
}

std::optional<std::string> findFileIgnoringCase(const std::string& folder, std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
        errno = EINVAL;
        return std::nullopt;
    }
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    auto isNonFolder = [](const std::string& path) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    };
    std::string exact = prefix + std::string(name);
    if (isNonFolder(exact))
        return exact;

    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::optional<std::string> best;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName(entry->d_name);
        if (!ql::equalsIgnoringAsciiCase(entryName, name))
            continue;
        if (best && entryName >= std::string_view(*best))
            continue;
        if (isNonFolder(prefix + std::string(entryName)))
            best = std::string(entryName);
    }
    ::closedir(dir);
    if (!best) {
        errno = ENOENT;
        return std::nullopt;
    }
    return prefix + *best;
}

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

HRESULT deleteFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 ? S_OK : errnoResult();
}

HRESULT renameFile(const std::string& from, const std::string& to, bool replaceExisting)
{
    if (replaceExisting)
        return ::rename(from.c_str(), to.c_str()) == 0 ? S_OK : errnoResult();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return S_OK;
    if (errno != EINVAL && errno != ENOSYS)
        return errnoResult();
    // File systems without RENAME_NOREPLACE: check first (a narrow race, but never a silent loss
    // of a file that was there when we looked).
    struct stat st{};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return errnoResult();
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? S_OK : errnoResult();
}

} // namespace ql

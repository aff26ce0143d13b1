#include "platform/kernel/files.h"

#include "platform/text/ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <utility>
#include <vector>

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

// ---- injected faults

std::atomic<bool> g_faultsActive{false};
std::mutex g_faultLock;
FileIoFaults g_faults;
std::atomic<uint64_t> g_regularOpens{0};

// The byte count one system call may move now; 0 when it must fail with EINTR instead.
size_t transferAllowance(size_t wanted)
{
    if (!g_faultsActive.load(std::memory_order_relaxed))
        return wanted;
    std::lock_guard lock(g_faultLock);
    if (g_faults.interruptions > 0) {
        --g_faults.interruptions;
        return 0;
    }
    return g_faults.maxTransferBytes ? std::min(wanted, g_faults.maxTransferBytes) : wanted;
}

// One pread / pwrite through the fault hook.
ssize_t transferOnce(int fd, void* data, size_t bytes, uint64_t offset, bool write)
{
    const size_t allowed = transferAllowance(bytes);
    if (allowed == 0 && bytes > 0) {
        errno = EINTR;
        return -1;
    }
    return write ? ::pwrite(fd, data, allowed, static_cast<off_t>(offset))
                 : ::pread(fd, data, allowed, static_cast<off_t>(offset));
}

// Up to bytes; fewer only at the end of the file.
HRESULT readSome(int fd, void* data, size_t bytes, uint64_t offset, size_t& got)
{
    got = 0;
    if (fd < 0)
        return hresultFromErrno(EBADF);
    auto* p = static_cast<uint8_t*>(data);
    while (got < bytes) {
        const ssize_t n = transferOnce(fd, p + got, bytes - got, offset + got, false);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoResult();
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return S_OK;
}

HRESULT endOfFile()
{
    errno = 0;
    return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
}

HRESULT writeAllAt(int fd, const void* data, size_t bytes, uint64_t offset)
{
    if (fd < 0)
        return hresultFromErrno(EBADF);
    auto* p = static_cast<uint8_t*>(const_cast<void*>(data));
    while (bytes > 0) {
        const ssize_t n = transferOnce(fd, p, bytes, offset, true);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoResult();
        }
        if (n == 0) {
            errno = ENOSPC;
            return errnoResult();
        }
        p += n;
        bytes -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    reachWritePoint();
    return S_OK;
}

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

bool unnamedFilesRefused()
{
    std::lock_guard lock(g_faultLock);
    return g_faults.noUnnamedFiles;
}

// An unnamed file can only be linked into its folder through /proc (or with a capability that
// ordinary users lack), so without /proc it is not worth creating.
bool procFdAvailable()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

std::atomic<void (*)()> g_writePointHook{nullptr};

// Opens a regular file; FIFOs and devices are refused without blocking on them.
UniqueFd openRegular(const std::string& path, unsigned flags, struct stat& st)
{
    int mode = (flags & File::readWrite) ? O_RDWR : O_RDONLY;
    if (flags & File::exclusive)
        mode |= O_CREAT | O_EXCL;
    else if (flags & File::create)
        mode |= O_CREAT;
    UniqueFd fd(::open(path.c_str(), mode | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd.valid())
        return fd;
    if (::fstat(fd.get(), &st) != 0)
        return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return UniqueFd();
    }
    // Only the open had to be non-blocking.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return UniqueFd();
    g_regularOpens.fetch_add(1, std::memory_order_relaxed);
    return fd;
}

// Removes path keeping errno, after a failed copy.
void removeKeepingErrno(const std::string& path)
{
    const int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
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

// ---- File

HRESULT File::open(const std::string& path, unsigned flags)
{
    close();
    struct stat st{};
    m_fd = openRegular(path, flags, st);
    return m_fd.valid() ? S_OK : errnoResult();
}

HRESULT File::close()
{
    return m_fd.close() ? S_OK : errnoResult();
}

HRESULT File::readSomeAt(void* data, size_t bytes, uint64_t offset, size_t& got) const
{
    return readSome(m_fd.get(), data, bytes, offset, got);
}

HRESULT File::readAt(void* data, size_t bytes, uint64_t offset) const
{
    size_t got = 0;
    const HRESULT hr = readSome(m_fd.get(), data, bytes, offset, got);
    if (FAILED(hr))
        return hr;
    return got == bytes ? S_OK : endOfFile();
}

HRESULT File::readAt(std::span<const Buffer> buffers, uint64_t offset) const
{
    if (!m_fd.valid())
        return hresultFromErrno(EBADF);
    std::vector<iovec> iov;
    iov.reserve(buffers.size());
    for (const Buffer& b : buffers)
        if (b.bytes > 0)
            iov.push_back({b.data, b.bytes});
    size_t first = 0;
    while (first < iov.size()) {
        const int count = static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX));
        size_t wanted = 0;
        for (int i = 0; i < count; ++i)
            wanted += iov[first + i].iov_len;
        const size_t allowed = transferAllowance(wanted);
        ssize_t n;
        if (allowed == 0) {
            errno = EINTR;
            n = -1;
        } else if (allowed < wanted) {
            n = transferOnce(m_fd.get(), iov[first].iov_base, std::min(allowed, iov[first].iov_len), offset, false);
        } else {
            n = ::preadv(m_fd.get(), &iov[first], count, static_cast<off_t>(offset));
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoResult();
        }
        if (n == 0)
            return endOfFile();
        offset += static_cast<uint64_t>(n);
        // Drop what was filled; a partly filled buffer continues where the transfer stopped.
        size_t left = static_cast<size_t>(n);
        while (first < iov.size() && left >= iov[first].iov_len)
            left -= iov[first++].iov_len;
        if (left > 0) {
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return S_OK;
}

HRESULT File::writeAt(const void* data, size_t bytes, uint64_t offset)
{
    return writeAllAt(m_fd.get(), data, bytes, offset);
}

std::optional<uint64_t> File::size() const
{
    struct stat st{};
    if (::fstat(m_fd.get(), &st) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::optional<FileIdentity> File::identity() const
{
    struct stat st{};
    if (::fstat(m_fd.get(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void File::advise(Advice advice, uint64_t offset, uint64_t bytes) const
{
    if (!m_fd.valid())
        return;
    static constexpr int kAdvice[] = {POSIX_FADV_NORMAL, POSIX_FADV_SEQUENTIAL, POSIX_FADV_RANDOM,
                                      POSIX_FADV_DONTNEED};
    ::posix_fadvise(m_fd.get(), static_cast<off_t>(offset), static_cast<off_t>(bytes),
                    kAdvice[static_cast<int>(advice)]);
}

HRESULT File::truncate(uint64_t bytes)
{
    int rc;
    do {
        rc = ::ftruncate(m_fd.get(), static_cast<off_t>(bytes));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return errnoResult();
    reachWritePoint();
    return S_OK;
}

HRESULT File::sync()
{
    if (::fsync(m_fd.get()) != 0)
        return errnoResult();
    reachWritePoint();
    return S_OK;
}

void setFileIoFaults(const FileIoFaults& faults)
{
    std::lock_guard lock(g_faultLock);
    g_faults = faults;
    g_faultsActive.store(faults.maxTransferBytes != 0 || faults.interruptions != 0, std::memory_order_relaxed);
}

uint64_t regularFileOpens() { return g_regularOpens.load(std::memory_order_relaxed); }

void clearFileIoFaults()
{
    setFileIoFaults(FileIoFaults{});
}

void setWritePointHook(void (*hook)())
{
    g_writePointHook.store(hook);
}

void reachWritePoint()
{
    if (void (*hook)() = g_writePointHook.load(std::memory_order_relaxed))
        hook();
}

// ---- whole files

HRESULT readWholeFile(const std::string& path, uint64_t maxBytes, std::string& out)
{
    out.clear();
    File file;
    HRESULT hr = file.open(path);
    if (FAILED(hr))
        return hr;
    const std::optional<uint64_t> size = file.size();
    if (!size)
        return errnoResult();
    if (*size > maxBytes) {
        errno = EFBIG;
        return E_OUTOFMEMORY;
    }
    out.reserve(static_cast<size_t>(*size));
    // Read to the end rather than trusting the size: the file may have grown since.
    char chunk[65536];
    for (;;) {
        size_t got = 0;
        hr = file.readSomeAt(chunk, sizeof chunk, out.size(), got);
        if (FAILED(hr)) {
            out.clear();
            return hr;
        }
        if (got == 0)
            break;
        if (got > maxBytes - out.size()) {
            out.clear();
            errno = EFBIG;
            return E_OUTOFMEMORY;
        }
        out.append(chunk, got);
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

    PendingFile temp;
    HRESULT hr = PendingFile::create(nativeFolderOf(target), ".qltmp.", temp);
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
    uint64_t written = 0;
    for (std::string_view piece : pieces) {
        if (FAILED(writeAllAt(temp.fd(), piece.data(), piece.size(), written)))
            return fail();
        written += piece.size();
    }
    if (::fsync(temp.fd()) != 0)
        return fail();
    reachWritePoint();
    if (FAILED(hr = temp.commit(target)))
        return hr;
    // Make the rename itself durable; the new content is in place whatever this answers.
    syncFolder(nativeFolderOf(target));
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
    UniqueFd fd = openRegular(path, File::readOnly, st);
    if (!fd.valid())
        return errnoResult();
    return mapDescriptor(fd.get(), st.st_size);
}

HRESULT MappedFile::map(const File& file)
{
    close();
    const std::optional<uint64_t> size = file.size();
    if (!size)
        return errnoResult();
    if (*size > uint64_t(std::numeric_limits<int64_t>::max()))
        return E_OUTOFMEMORY;
    return mapDescriptor(file.fd(), int64_t(*size));
}

HRESULT MappedFile::mapDescriptor(int fd, int64_t size)
{
    if (size > 0) {
        void* data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED)
            return errnoResult();
        m_data = data;
        m_size = static_cast<size_t>(size);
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
    if (!unnamedFilesRefused() && procFdAvailable()) {
        made.m_fd = UniqueFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        // Without O_TMPFILE support the kernel or file system answers one of these.
        if (!made.m_fd.valid() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errnoResult();
    }
    if (!made.m_fd.valid()) {
        made.m_fd = createExclusive(folder, prefix, made.m_path);
        if (!made.m_fd.valid())
            return errnoResult();
        if (::fchmod(made.m_fd.get(), 0666 & ~currentUmask()) != 0) {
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
    return writeAllAt(m_fd.get(), data, bytes, offset);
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
    if (::rename(m_path.c_str(), path.c_str()) != 0)
        return fail();
    m_path.clear();
    m_fd.close();
    return S_OK;
}

void PendingFile::discard()
{
    closeAndRemove(m_fd, m_path);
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

HRESULT copyFile(const std::string& from, const std::string& to, bool replaceExisting)
{
    File in;
    HRESULT hr = in.open(from);
    if (FAILED(hr))
        return hr;
    File out;
    hr = out.open(to, File::readWrite | (replaceExisting ? File::create : File::exclusive));
    if (FAILED(hr))
        return hr;
    if (replaceExisting) {
        const auto source = in.identity();
        const auto target = out.identity();
        if (!source || !target)
            return errnoResult();
        // Truncating would destroy the source.
        if (*source == *target) {
            errno = EINVAL;
            return errnoResult();
        }
    }
    auto fail = [&](HRESULT result) {
        out.close();
        removeKeepingErrno(to);
        return result;
    };
    if (replaceExisting && FAILED(hr = out.truncate(0)))
        return fail(hr);
    in.advise(File::Advice::sequential);
    constexpr size_t kChunk = size_t(1) << 20;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
    if (!buffer) {
        errno = ENOMEM;
        return fail(errnoResult());
    }
    for (uint64_t offset = 0;;) {
        size_t got = 0;
        if (FAILED(hr = in.readSomeAt(buffer.get(), kChunk, offset, got)))
            return fail(hr);
        if (got == 0)
            break;
        if (FAILED(hr = out.writeAt(buffer.get(), got, offset)))
            return fail(hr);
        offset += got;
    }
    if (FAILED(hr = out.close()))
        return fail(hr);
    return S_OK;
}

HRESULT moveFile(const std::string& from, const std::string& to, bool replaceExisting)
{
    HRESULT hr = renameFile(from, to, replaceExisting);
    if (SUCCEEDED(hr) || errno != EXDEV)
        return hr;
    if (FAILED(hr = copyFile(from, to, replaceExisting)))
        return hr;
    return deleteFile(from);
}

HRESULT linkFile(const std::string& from, const std::string& to)
{
    return ::link(from.c_str(), to.c_str()) == 0 ? S_OK : errnoResult();
}

HRESULT linkOrCopyFile(const std::string& from, const std::string& to)
{
    const HRESULT hr = linkFile(from, to);
    if (SUCCEEDED(hr))
        return hr;
    switch (errno) {
    case EXDEV:  // another volume
    case EPERM:  // file systems without hard links (FAT, some FUSE mounts)
    case EMLINK: // too many links to from
    case ENOTSUP:
    case ENOSYS:
        return copyFile(from, to, false);
    default:
        return hr;
    }
}

HRESULT syncFolder(const std::string& folder)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return errnoResult();
    return ::fsync(fd.get()) == 0 ? S_OK : errnoResult();
}

} // namespace ql

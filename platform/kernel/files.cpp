// Descriptors and positioned transfers: UniqueFd, File, and the faults and write points tests use.
#include "platform/kernel/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/files_internal.h"

namespace ql {

using fileio::errnoResult;

namespace {

// ---- injected faults

std::atomic<bool> g_faultsActive{false};
// Guards g_faults; g_faultsActive lets transfers skip this mutex when no transfer fault is set.
std::mutex g_faultLock;
FileIoFaults g_faults;
// Counts only opens that passed every check in openRegular.
std::atomic<uint64_t> g_regularOpens{0};

// The byte count one system call may move now; 0 when it must fail with EINTR instead.
size_t transferAllowance(size_t wanted)
{
    // Example: interruptions 2 and maxTransferBytes 4096 make the next two calls answer 0 (EINTR),
    // then a call wanting 10000 bytes gets 4096.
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
    // A zero-byte request is passed through to the system rather than turned into EINTR.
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
        // pread answers 0 only at the end of the file, so got stays below bytes only there.
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return S_OK;
}

HRESULT endOfFile()
{
    // errno 0 lets a caller tell the end of the file from a failed system call.
    errno = 0;
    return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
}

std::atomic<void (*)()> g_writePointHook{nullptr};
std::atomic<void (*)(FlushKind, const FileIdentity&)> g_flushHook{nullptr};

HRESULT flushAs(int fd, FlushKind kind)
{
    int rc;
    do {
        // A folder and a single file are both flushed with fsync; only fileSystem uses syncfs.
        rc = kind == FlushKind::fileSystem ? ::syncfs(fd) : ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return errnoResult();
    // The hook is told only after a successful flush; for a file-system flush the inode is set to
    // 0, so only the device is named.
    if (auto* hook = g_flushHook.load(std::memory_order_relaxed)) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            FileIdentity what = fileio::identityOf(st);
            if (kind == FlushKind::fileSystem)
                what.inode = 0;
            hook(kind, what);
        }
    }
    return S_OK;
}

} // namespace

namespace fileio {

HRESULT writeAllAt(int fd, const void* data, size_t bytes, uint64_t offset)
{
    if (fd < 0)
        return hresultFromErrno(EBADF);
    // The cast only lets one transfer helper serve both directions; pwrite does not write into the
    // buffer.
    auto* p = static_cast<uint8_t*>(const_cast<void*>(data));
    while (bytes > 0) {
        const ssize_t n = transferOnce(fd, p, bytes, offset, true);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoResult();
        }
        // A write that moves no bytes would repeat forever, so it is reported as a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return errnoResult();
        }
        p += n;
        bytes -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    // The write point is reached only after every byte is written, never on a failed write.
    reachWritePoint();
    return S_OK;
}

UniqueFd openRegular(const std::string& path, unsigned flags, struct stat& st)
{
    int mode = (flags & File::readWrite) ? O_RDWR : O_RDONLY;
    if (flags & File::exclusive)
        mode |= O_CREAT | O_EXCL;
    else if (flags & File::create)
        mode |= O_CREAT;
    // O_NONBLOCK keeps a FIFO's open from waiting for a writer; the new file mode is 0666 less the
    // umask.
    UniqueFd fd(::open(path.c_str(), mode | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd.valid())
        return fd;
    // Returning an empty UniqueFd closes fd, and its destructor keeps errno, so the cause set here
    // reaches the caller.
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

bool unnamedFilesRefused()
{
    std::lock_guard lock(g_faultLock);
    return g_faults.noUnnamedFiles;
}

} // namespace fileio

// ---- UniqueFd

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0) {
        // Saved so that a descriptor closed on an error path does not overwrite the errno being
        // reported.
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        // old takes the current descriptor and closes it when this scope ends, after other's
        // descriptor is taken; assigning an object to itself does nothing.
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

int duplicateDescriptor(int fd)
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// ---- File

HRESULT File::open(const std::string& path, unsigned flags)
{
    close();
    struct stat st{};
    m_fd = fileio::openRegular(path, flags, st);
    return m_fd.valid() ? S_OK : errnoResult();
}

// The pending close error moves with the descriptor it belongs to.
File::File(File&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_closeError(std::exchange(other.m_closeError, 0))
{
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        m_fd = std::move(other.m_fd);
        m_closeError = std::exchange(other.m_closeError, 0);
    }
    return *this;
}

HRESULT File::close()
{
    // A late error from a replaced open takes precedence over this close's result; both are
    // cleared, so a second close answers S_OK.
    const int late = std::exchange(m_closeError, 0);
    const bool closed = m_fd.close();
    if (late != 0) {
        errno = late;
        return hresultFromErrno(late);
    }
    return closed ? S_OK : errnoResult();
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
    // Empty buffers are left out, so every iovec kept has bytes to fill.
    for (const Buffer& b : buffers)
        if (b.bytes > 0)
            iov.push_back({b.data, b.bytes});
    size_t first = 0;
    while (first < iov.size()) {
        // preadv takes at most IOV_MAX entries per call; longer lists are read in rounds.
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
        // Reaching the end of the file before all buffers are filled is reported as
        // ERROR_HANDLE_EOF, even after partial progress.
        if (n == 0)
            return endOfFile();
        offset += static_cast<uint64_t>(n);
        // Drop what was filled; a partly filled buffer continues where the transfer stopped.
        size_t left = static_cast<size_t>(n);
        // Example: buffers of 4 and 6 bytes and n = 7 drop the first buffer with 3 bytes left
        // over, so the second continues 3 bytes in with 3 bytes still to fill.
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
    return fileio::writeAllAt(m_fd.get(), data, bytes, offset);
}

std::optional<uint64_t> File::size() const
{
    struct stat st{};
    // On a closed File, fstat of -1 fails with EBADF, giving nullopt.
    if (::fstat(m_fd.get(), &st) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::optional<FileIdentity> File::identity() const
{
    struct stat st{};
    if (::fstat(m_fd.get(), &st) != 0)
        return std::nullopt;
    return fileio::identityOf(st);
}

void File::advise(Advice advice, uint64_t offset, uint64_t bytes) const
{
    if (!m_fd.valid())
        return;
    // Indexed by the enum value, so this order must match the order of Advice.
    static constexpr int kAdvice[] = {POSIX_FADV_NORMAL, POSIX_FADV_SEQUENTIAL, POSIX_FADV_RANDOM,
                                      POSIX_FADV_DONTNEED};
    ::posix_fadvise(m_fd.get(), static_cast<off_t>(offset), static_cast<off_t>(bytes),
                    kAdvice[static_cast<int>(advice)]);
}

namespace fileio {

bool onFuse(int fd)
{
    struct statfs fs {};
    // The cast compares the file-system type as unsigned, whatever the signedness of f_type.
    return ::fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == kFuseMagic;
}

bool onFuse(const std::string& path)
{
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 && static_cast<unsigned long>(fs.f_type) == kFuseMagic;
}

int freshEntryStatus(int folderFd, const char* name, struct stat& st)
{
    struct statx sx {};
    // AT_STATX_FORCE_SYNC asks the file system to fetch current attributes rather than cached
    // ones; AT_SYMLINK_NOFOLLOW describes a link itself. Only the basic fields copied below are
    // filled in; the rest stay zero.
    if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0)
        return -1;
    st = {};
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    return 0;
}

int truncateOpen(UniqueFd& fd, uint64_t bytes, int& closeError)
{
    int rc;
    do {
        rc = ::ftruncate(fd.get(), static_cast<off_t>(bytes));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return -1;
    // A FUSE daemon may keep the size it had when the file was opened with that open (fusefat
    // does): the next write through it puts the old size back, past clusters already freed, and
    // the file claims bytes it no longer holds. The same file opened anew takes the place of the
    // old open; the daemon then knows the new size.
    if (!onFuse(fd.get()))
        return 0;
    // Each failure to reopen from here on returns 0: the truncation has already succeeded, and the
    // old open is kept.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    const int fdFlags = ::fcntl(fd.get(), F_GETFD);
    if (flags < 0 || fdFlags < 0)
        return 0;
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    // Reopening through /proc gives a new open of the same file with the old status flags;
    // O_CLOEXEC is set at once and cleared below if the old descriptor lacked it.
    UniqueFd again(::open(self.c_str(), flags | O_CLOEXEC));
    struct stat before {}, after {};
    // The new open must reach the same file as the old one, or it cannot replace it.
    if (!again.valid() || ::fstat(fd.get(), &before) != 0 || ::fstat(again.get(), &after) != 0 ||
        identityOf(before) != identityOf(after))
        return 0;
    if (!(fdFlags & FD_CLOEXEC) && ::fcntl(again.get(), F_SETFD, 0) != 0)
        return 0;
    // Without the new open the truncation still stands, as on any other mount. The old open is
    // closed here, not by dup3 onto its number: a file system reports a write it failed to keep
    // at the close (and some only once), which dup3 would swallow.
    UniqueFd old = std::exchange(fd, std::move(again));
    // errno is kept so that a successful truncation leaves it as the caller had it.
    const int saved = errno;
    // Only the first late error is kept when several replaced opens fail to close.
    if (!old.close() && closeError == 0)
        closeError = errno;
    errno = saved;
    return 0;
}

} // namespace fileio

HRESULT File::truncate(uint64_t bytes)
{
    if (fileio::truncateOpen(m_fd, bytes, m_closeError) != 0)
        return errnoResult();
    // The write point is reached only once the size change has succeeded.
    reachWritePoint();
    return S_OK;
}

HRESULT File::sync()
{
    if (HRESULT hr = flushFile(m_fd.get()); FAILED(hr))
        return hr;
    // m_closeError is not cleared here, so every later sync reports it again until close.
    if (m_closeError != 0) {
        errno = m_closeError;
        return hresultFromErrno(m_closeError);
    }
    reachWritePoint();
    return S_OK;
}

void setFlushHook(void (*hook)(FlushKind kind, const FileIdentity& what))
{
    g_flushHook.store(hook);
}

HRESULT flushFile(int fd)
{
    return flushAs(fd, FlushKind::file);
}

HRESULT flushFileSystem(int fd)
{
    return flushAs(fd, FlushKind::fileSystem);
}

HRESULT syncFolder(int folderFd)
{
    return flushAs(folderFd, FlushKind::folder);
}

void setFileIoFaults(const FileIoFaults& faults)
{
    std::lock_guard lock(g_faultLock);
    g_faults = faults;
    // Only the transfer faults turn on the fast-path flag; noUnnamedFiles is read under the lock
    // in unnamedFilesRefused.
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
    // The hook is loaded on each call, so setting it to nullptr stops calls from the next write
    // point on.
    if (void (*hook)() = g_writePointHook.load(std::memory_order_relaxed))
        hook();
}

} // namespace ql

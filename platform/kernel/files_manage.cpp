// Removing, renaming, copying, moving and linking files, and their write permission.
#include "platform/kernel/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "platform/kernel/files_internal.h"

namespace ql {

using fileio::errnoResult;

namespace {

constexpr size_t kCopyChunk = size_t(1) << 20;

// Removes path keeping errno, after a failed copy.
void removeKeepingErrno(const std::string& path)
{
    const int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
}

// Opens the existing target of a replacing copy and empties it, unless it is the source itself
// (EINVAL, nothing touched) or not a regular file (refused without waiting on a FIFO).
HRESULT openExistingTarget(const std::string& from, const std::string& to, const struct stat& source,
                           UniqueFd& out)
{
    // Read-write: a FIFO opened so never waits for a reader and is then refused as no regular file.
    out = UniqueFd(::open(to.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
    struct stat target{};
    if (!out.valid() || ::fstat(out.get(), &target) != 0)
        return errnoResult();
    if (!S_ISREG(target.st_mode)) {
        errno = S_ISDIR(target.st_mode) ? EISDIR : EINVAL;
        return errnoResult();
    }
    // Truncating would destroy the source: the same inode, or on a mount that ignores case and
    // numbers each spelling apart, the source under another spelling.
    if (fileio::identityOf(target) == fileio::identityOf(source) || isSameFile(from, to)) {
        errno = EINVAL;
        return errnoResult();
    }
    if (target.st_size == 0)
        return S_OK;
    int closeError = 0;
    if (fileio::truncateOpen(out, 0, closeError) != 0 || closeError != 0) {
        if (closeError != 0)
            errno = closeError;
        const HRESULT hr = errnoResult();
        out.close();
        removeKeepingErrno(to);
        return hr;
    }
    reachWritePoint();
    return S_OK;
}

// The kernel copies between the files (no trip through our memory; a clone where the file system
// shares extents). Answers false when it cannot copy between these two at all, so the caller reads
// and writes instead; offset is where it got to.
bool copyInKernel(int in, int out, uint64_t& offset, HRESULT& hr)
{
    for (;;) {
        loff_t inOffset = static_cast<loff_t>(offset);
        loff_t outOffset = inOffset;
        const ssize_t n = ::copy_file_range(in, &inOffset, out, &outOffset, kCopyChunk, 0);
        if (n > 0) {
            offset += static_cast<uint64_t>(n);
            reachWritePoint();
            continue;
        }
        if (n == 0) {
            hr = S_OK;
            return true;
        }
        switch (errno) {
        case EINTR:
            continue;
        case EXDEV:      // two file systems the kernel does not copy between
        case EINVAL:     // file systems that do not take part (procfs, some FUSE mounts)
        case ENOSYS:     // kernels before 4.5
        case EOPNOTSUPP: // NFS and others without a server-side copy
            return false;
        default:
            hr = errnoResult();
            return true;
        }
    }
}

// Reads from in and writes to out from offset to the end of in.
HRESULT copyByReading(int in, int out, uint64_t offset, uint64_t expectedSize)
{
    // The pictures of a set are small and many: they go through the stack.
    char small[16 * 1024];
    std::unique_ptr<char[]> large;
    char* buffer = small;
    size_t bufferSize = sizeof small;
    if (expectedSize - std::min(offset, expectedSize) >= sizeof small) {
        large.reset(new (std::nothrow) char[kCopyChunk]);
        if (!large) {
            errno = ENOMEM;
            return errnoResult();
        }
        buffer = large.get();
        bufferSize = kCopyChunk;
    }
    for (;;) {
        const ssize_t got = ::pread(in, buffer, bufferSize, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errnoResult();
        }
        if (got == 0)
            return S_OK;
        if (HRESULT hr = fileio::writeAllAt(out, buffer, static_cast<size_t>(got), offset); FAILED(hr))
            return hr;
        offset += static_cast<uint64_t>(got);
    }
}

// Everything in in (read to its end, which may have moved since it was measured) to the empty out.
HRESULT copyContent(int in, int out, uint64_t expectedSize)
{
    uint64_t offset = 0;
    HRESULT hr = S_OK;
    // A file that reports no size may still have content (procfs); reading tells.
    if (expectedSize > 0 && copyInKernel(in, out, offset, hr))
        return hr;
    if (expectedSize > kCopyChunk)
        ::posix_fadvise(in, static_cast<off_t>(offset), 0, POSIX_FADV_SEQUENTIAL);
    return copyByReading(in, out, offset, expectedSize);
}

} // namespace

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
    // Read only, the source keeps O_NONBLOCK: it only stops the open from waiting on a FIFO or a
    // device, and reads of a regular file ignore it.
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.valid())
        return errnoResult();
    struct stat source{};
    if (::fstat(in.get(), &source) != 0)
        return errnoResult();
    if (!S_ISREG(source.st_mode)) {
        errno = S_ISDIR(source.st_mode) ? EISDIR : EINVAL;
        return errnoResult();
    }
    // A file made here is new, so it cannot be the source and needs neither a check nor a
    // truncation; most targets are new.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out.valid()) {
        if (errno != EEXIST || !replaceExisting)
            return errnoResult();
        HRESULT hr = openExistingTarget(from, to, source, out);
        if (FAILED(hr))
            return hr;
    }
    HRESULT hr = copyContent(in.get(), out.get(), static_cast<uint64_t>(source.st_size));
    if (SUCCEEDED(hr) && !out.close())
        hr = errnoResult();
    if (FAILED(hr)) {
        out.close();
        removeKeepingErrno(to);
    }
    return hr;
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

HRESULT makeWritable(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return errnoResult();
    if ((st.st_mode & S_IWUSR) != 0)
        return S_OK;
    return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0 ? S_OK : errnoResult();
}

} // namespace ql

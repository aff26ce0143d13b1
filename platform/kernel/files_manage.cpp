// Removing, renaming, copying, moving and linking files, and their write permission.
#include "platform/kernel/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "platform/kernel/files_internal.h"

namespace ql {

using fileio::errnoResult;

namespace {

// Removes path keeping errno, after a failed copy.
void removeKeepingErrno(const std::string& path)
{
    const int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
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

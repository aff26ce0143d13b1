// Whole files: bounded reads and atomic replacement.
#include "platform/kernel/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <cstdlib>

#include "platform/kernel/files_internal.h"

namespace ql {

using fileio::errnoResult;

std::string nativeFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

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
    return replaceFileContents(path, pieces, {});
}

HRESULT replaceFileContents(const std::string& path, std::span<const std::string_view> pieces,
                            const std::function<void()>& release)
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
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~fileio::currentUmask());

    PendingFile temp;
    HRESULT hr = PendingFile::create(nativeFolderOf(target), ".qltmp.", temp);
    if (FAILED(hr))
        return hr;
    auto fail = [&temp]() {
        const HRESULT result = errnoResult();
        temp.discard();
        return result;
    };
    if (::fchmod(temp.fd(), mode) != 0 && !fileio::modesUnsupported(errno))
        return fail();
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Best effort: only a privileged process may hand a file to another owner.
        [[maybe_unused]] const int ignored = ::fchown(temp.fd(), st.st_uid, st.st_gid);
    }
    uint64_t written = 0;
    for (std::string_view piece : pieces) {
        if (FAILED(fileio::writeAllAt(temp.fd(), piece.data(), piece.size(), written)))
            return fail();
        written += piece.size();
    }
    if (FAILED(flushFile(temp.fd())))
        return fail();
    reachWritePoint();
    if (release)
        release();
    if (FAILED(hr = temp.commit(target)))
        return hr;
    // Make the rename itself durable; the new content is in place whatever this answers.
    syncFolder(nativeFolderOf(target));
    return S_OK;
}

} // namespace ql

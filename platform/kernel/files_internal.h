#pragma once
// What the parts of files.h share: errno results, the write that honours injected faults, opening
// regular files and the umask. Not exported; only the files*.cpp, directio.cpp and transaction*.cpp
// of this folder include it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/kernel/files.h"

namespace ql::fileio {

// Which file a status describes.
inline FileIdentity identityOf(const struct stat& st)
{
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The HRESULT of errno; E_FAIL when errno is 0.
inline HRESULT errnoResult()
{
    const int err = errno;
    return err == 0 ? E_FAIL : hresultFromErrno(err);
}

// All bytes at offset, through the injected faults; reaches a write point when done.
HRESULT writeAllAt(int fd, const void* data, size_t bytes, uint64_t offset);

// statfs's f_type of a FUSE mount.
inline constexpr unsigned long kFuseMagic = 0x65735546;

// The file open at fd / the path lies on a FUSE mount (false when that cannot be told).
bool onFuse(int fd);
bool onFuse(const std::string& path);

// fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) asked of the file system itself (folderFd
// AT_FDCWD: name is a path): a FUSE mount answers from its daemon, not from what the kernel keeps
// of an entry for a moment, which through another spelling of a folder (a card that ignores case
// numbers each spelling apart) may still be a file renamed over or removed since. For decisions
// on what another process left. 0, or -1 with errno set.
int freshEntryStatus(int folderFd, const char* name, struct stat& st);

// ftruncate(fd, bytes), EINTR retried; 0, or -1 with errno set. Writes through fd afterwards keep
// the new size on every mount: on FUSE, fd is replaced by a new open of the same file (another
// number, the same status flags) and the old open is closed. When that close reports an error (a
// write the file system failed to keep) and closeError is 0, closeError takes its errno.
int truncateOpen(UniqueFd& fd, uint64_t bytes, int& closeError);

// Opens a regular file (File's flags); FIFOs and devices are refused without blocking on them.
UniqueFd openRegular(const std::string& path, unsigned flags, struct stat& st);

// The injected fault that makes PendingFile act as without O_TMPFILE.
bool unnamedFilesRefused();

// A file system without permission bits (FAT, some FUSE mounts) answers chmod with one of these;
// copying a mode is then skipped, never a reason to fail a write.
inline bool modesUnsupported(int err)
{
    return err == ENOSYS || err == EPERM || err == ENOTSUP || err == EOPNOTSUPP;
}

// The process umask without changing it (umask() can only be read by setting it, which races
// with other threads creating files).
mode_t currentUmask();

} // namespace ql::fileio

#include "platform/kernel/filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/kernel/clock.h"

namespace ql {

namespace {

std::optional<FileIdentity> identityOf(const struct stat& st)
{
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

int flockOperation(FileLock::Kind kind)
{
    return (kind == FileLock::Kind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
}

// Only what the locks are for: a FIFO or device at the path is never opened for waiting.
bool lockable(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

} // namespace

bool FileLock::tryLock(const std::string& path, Kind kind)
{
    unlock();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || !lockable(fd.get()))
        return false;
    int result = 0;
    do
        result = ::flock(fd.get(), flockOperation(kind));
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return false;
    m_fd = std::move(fd);
    return true;
}

bool FileLock::lock(const std::string& path, Kind kind, int waitMs)
{
    constexpr int kStepMs = 5;
    for (int waited = 0;; waited += kStepMs) {
        if (tryLock(path, kind))
            return true;
        if (errno != EWOULDBLOCK || waited >= waitMs)
            return false;
        sleepMs(kStepMs);
    }
}

bool FileLock::createHeld(const std::string& path)
{
    unlock();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Nobody else can hold a file this call made.
    if (!fd.valid() || ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0)
        return false;
    m_fd = std::move(fd);
    return true;
}

void FileLock::unlock()
{
    m_fd.close();
}

std::optional<FileIdentity> FileLock::identity() const
{
    struct stat st {};
    if (!m_fd.valid() || ::fstat(m_fd.get(), &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

} // namespace ql

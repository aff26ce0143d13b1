/*
 * Takes and tests flock locks on files opened by path, keeping each in a UniqueFd owned by a
 * FileLock so the lock lasts exactly as long as that open. Every lock request goes through
 * lockFile, which a process-wide test fault can turn into a grant or an ENOLCK failure. tryLock is
 * the single attempt that lock repeats; createHeld and lockCreating make the file themselves, and
 * lockCreating checks after locking that the path still names the file it holds.
 */
#include "platform/kernel/filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/kernel/clock.h"

namespace ql {

namespace {

// Read on every lock request, so a fault set by setLockFault on any thread applies to the next
// request.
std::atomic<LockFault> g_fault{LockFault::none};

// flock through the injected fault.
int lockFile(int fd, int operation)
{
    switch (g_fault.load()) {
    case LockFault::bindsNothing: return 0;
    case LockFault::unavailable: errno = ENOLCK; return -1;
    case LockFault::none: break;
    }
    int result = 0;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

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

void setLockFault(LockFault fault)
{
    g_fault = fault;
}

bool FileLock::tryLock(const std::string& path, Kind kind)
{
    unlock();
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and lockable then refuses it;
    // O_RDONLY also opens folders.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || !lockable(fd.get()))
        return false;
    if (lockFile(fd.get(), flockOperation(kind)) != 0)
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
        // Only a conflicting holder is waited for. With waitMs 12, tries come after 0, 5, 10 and
        // 15 ms, and the last one gives up because 15 >= 12.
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
    if (!fd.valid() || lockFile(fd.get(), LOCK_SH | LOCK_NB) != 0)
        return false;
    m_fd = std::move(fd);
    return true;
}

bool FileLock::lockCreating(const std::string& path, int waitMs)
{
    unlock();
    constexpr int kStepMs = 5;
    for (int waited = 0;;) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!fd.valid() || !lockable(fd.get()))
            return false;
        if (lockFile(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || waited >= waitMs)
                return false;
            sleepMs(kStepMs);
            waited += kStepMs;
            continue;
        }
        // The lock is on the file that was opened, which a holder may have unlinked or replaced
        // before letting go. When path no longer names it, fd is dropped along with its lock and
        // the path is opened again; this retry does not add to waited.
        struct stat held {}, named {};
        if (::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            m_fd = std::move(fd);
            return true;
        }
    }
}

bool FileLock::binds() const
{
    if (!m_fd.valid())
        return false;
    // A second open file of the same file must be refused while this one holds it.
    UniqueFd other(::open(("/proc/self/fd/" + std::to_string(m_fd.get())).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!other.valid())
        return false;
    // A held lock of either kind conflicts with an exclusive request from another open file, so
    // EWOULDBLOCK shows that it binds; a granted request is released when other closes.
    return lockFile(other.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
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

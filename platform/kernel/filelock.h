#pragma once
// Advisory whole-file locks (flock) that mark a file as in use by a running process. The system
// drops a lock with the last descriptor of its open file, also when the process is killed, so a
// file that no process holds any more was left behind by one that ended. The locks bind only the
// programs that take them. Paths are opened without following a final symbolic link.
#include <optional>
#include <string>

#include "platform/base/export.h"
#include "platform/kernel/files.h"

namespace ql {

// Lock behaviour that tests inject, process-wide, to act as file systems whose locks bind no one
// (network mounts: every lock is granted) or are missing (every lock fails with ENOLCK).
enum class LockFault { none, bindsNothing, unavailable };
QLP_API void setLockFault(LockFault fault);

class QLP_API FileLock {
public:
    enum class Kind { shared, exclusive };

    // Opens the regular file or folder at path and locks it without waiting; false (errno set,
    // EWOULDBLOCK when another open file holds a lock that conflicts) otherwise. What this object
    // held before is let go first.
    bool tryLock(const std::string& path, Kind kind);
    // tryLock, tried again every few milliseconds for up to waitMs.
    bool lock(const std::string& path, Kind kind, int waitMs);
    // Creates path as a new regular file (mode 0600; an existing entry, a link included, is
    // refused with EEXIST) and holds it shared, with no moment in which it is unheld.
    bool createHeld(const std::string& path);
    // Holds path exclusively, creating it (mode 0600) when missing, waiting up to waitMs. The file
    // held is the one at path when the lock is taken: a holder may remove it before letting go,
    // and a waiter then takes the new one.
    bool lockCreating(const std::string& path, int waitMs);
    void unlock();

    bool locked() const { return m_fd.valid(); }
    // Whether the lock held binds a second open of the same file (false on file systems whose
    // locks are granted to everyone, and when nothing is held).
    bool binds() const;
    // The file held, nullopt when none.
    std::optional<FileIdentity> identity() const;

private:
    UniqueFd m_fd;
};

} // namespace ql

#pragma once
// Tests that need a process of their own: a full disk (under a file size limit, writes past it
// fail with EFBIG, SIGXFSZ ignored, as writes to a full volume fail with ENOSPC; root is held too,
// where read-only folders stop nothing) and a user without root's rights.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace qltest {

// Limits this process's file sizes for the scope and restores the limit and the signal after it.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &m_old) != 0)
            return;
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~ScopedFileSizeLimit()
    {
        if (m_set)
            ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, m_oldHandler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    // False when the limit could not be set: the test would show nothing.
    bool ok() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
    void (*m_oldHandler)(int) = nullptr;
};

// Forks and runs body in the child; answers its result as the child's exit code, -1 when the fork
// failed or the child did not exit normally. The caller must not run threads of its own at the
// fork.
inline int runInChild(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0)
        ::_exit(body());
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// runInChild with the child's files limited to limitBytes: for work that starts threads or
// leaves state that the test process must not keep.
inline int runWithFileSizeLimit(rlim_t limitBytes, const std::function<int()>& body)
{
    return runInChild([&] {
        ScopedFileSizeLimit limit(limitBytes);
        return limit.ok() ? body() : 125;
    });
}

// runInChild as the unprivileged user "nobody" when the tests run as root (permissions do not stop
// root); 250 when the child cannot drop root's rights. body reports through its result (0-255),
// not through gtest assertions.
inline int runUnprivileged(const std::function<int()>& body)
{
    return runInChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 250;
        return body() & 0xFF;
    });
}

} // namespace qltest

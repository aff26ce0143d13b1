#pragma once
// A full disk for tests: a body run in a child process whose files may not grow past a limit.
#include <functional>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace avidialogtest {

// Forks, limits the child's file sizes to limitBytes (writes beyond fail as on a full disk, with
// SIGXFSZ ignored) and runs body there; answers its result as the child's exit code, -1 when the
// child did not exit normally. The caller's process must not run threads of its own at the fork.
inline int runWithFileSizeLimit(rlim_t limitBytes, const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{limitBytes, limitBytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace avidialogtest

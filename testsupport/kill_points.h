#pragma once
// Runs a writer in a forked child that kills itself with SIGKILL at its n-th write point
// (ql::setWritePointHook), for n = 1, 2, ... until a child runs to the end, so that a test sees
// every state a killed writer can leave on disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/kernel/files.h"

namespace killtest {

inline int g_killAt = 0;

inline void killAtWritePoint()
{
    static int reached = 0;
    if (++reached == g_killAt)
        ::raise(SIGKILL);
}

// prepare runs in the parent before each child; work runs in the child (true: it succeeded);
// check runs in the parent and learns whether the child ran to the end.
inline void atEveryWritePoint(const std::function<void()>& prepare, const std::function<bool()>& work,
                              const std::function<void(bool finished)>& check, int limit = 1000)
{
    for (int n = 1; n <= limit; ++n) {
        SCOPED_TRACE("killed at write point " + std::to_string(n));
        prepare();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_killAt = n;
            ql::setWritePointHook(&killAtWritePoint);
            ::_exit(work() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
        check(!killed);
        if (!killed) {
            EXPECT_GT(n, 1) << "the writer reached no write point: the hook is not wired";
            return;
        }
    }
    ADD_FAILURE() << "the writer did not finish within " << limit << " write points";
}

} // namespace killtest

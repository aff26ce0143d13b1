#pragma once
// Jobs that run on threads of their own and write into a staging folder (an export, a stream copy,
// a spectrum index) must not outlive the program. A program that returns from main or calls exit()
// while one runs would end its threads mid-write and leave the staging folder, with what was
// written so far, in the user's folder until the next save there. A job therefore arms an
// ExitCancel while it may run; at exit every armed job is cancelled, and its own cancel stops its
// threads and removes what it staged.
//
// The exit step is registered (atexit) when the first job is armed, so it runs before the static
// objects made before that moment are destroyed. It touches nothing but the jobs still armed, and
// their objects stay until their cancel has returned: disarming waits for a cancel running on
// another thread. A cancel must return once the job is stopped (never wait for the job to end of
// itself). It runs on the thread that calls exit(), which may be one of the job's own (a hook): it
// then never waits for that thread, which will not come back to the job, and stops and removes
// what the job started itself. A child process (fork) does not cancel its parent's jobs: it has
// none of their threads.
#include <functional>

#include "platform/base/export.h"

namespace ql {

class QLP_API ExitCancel {
public:
    ExitCancel() = default;
    // Disarms.
    ~ExitCancel();
    ExitCancel(const ExitCancel&) = delete;
    ExitCancel& operator=(const ExitCancel&) = delete;

    // From now until disarm(), cancel runs at exit (on the thread that calls exit). Arming again
    // replaces the cancel.
    void arm(std::function<void()> cancel);
    // No cancel at exit; waits while the exit step runs this one's cancel on another thread.
    void disarm();
};

} // namespace ql

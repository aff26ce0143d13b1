#include "platform/kernel/exitcancel.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/neverdestroyed.h"

namespace ql {

namespace {

struct Armed {
    std::mutex mutex;
    std::condition_variable cancelled;
    struct Job {
        ExitCancel* job;
        std::function<void()> cancel;
    };
    std::vector<Job> jobs;
    ExitCancel* cancelling = nullptr; // the job whose cancel the exit step runs now
    std::thread::id exitThread;
};

Armed& armed()
{
    static NeverDestroyed<Armed> state;
    return *state;
}

void cancelArmedJobs()
{
    Armed& a = armed();
    std::unique_lock lock(a.mutex);
    a.exitThread = std::this_thread::get_id();
    // Latest first: a job armed while another ran is the more likely to depend on it.
    while (!a.jobs.empty()) {
        Armed::Job job = std::move(a.jobs.back());
        a.jobs.pop_back();
        a.cancelling = job.job;
        lock.unlock();
        try {
            if (job.cancel)
                job.cancel();
        } catch (...) {
            // The process is leaving: the other jobs are still cancelled.
        }
        lock.lock();
        a.cancelling = nullptr;
        a.cancelled.notify_all();
    }
}

// The parent's jobs run on threads that a child of fork does not have. The list is held across
// the fork so that the child gets it whole.
void holdForFork() { armed().mutex.lock(); }
void releaseAfterFork() { armed().mutex.unlock(); }
void forgetJobsInChild()
{
    Armed& a = armed();
    a.jobs.clear();
    a.cancelling = nullptr;
    a.mutex.unlock();
}

void installExitStep()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::pthread_atfork(&holdForFork, &releaseAfterFork, &forgetJobsInChild);
        std::atexit(&cancelArmedJobs);
    });
}

} // namespace

ExitCancel::~ExitCancel() { disarm(); }

void ExitCancel::arm(std::function<void()> cancel)
{
    installExitStep();
    Armed& a = armed();
    const std::lock_guard lock(a.mutex);
    const auto same = std::find_if(a.jobs.begin(), a.jobs.end(), [&](const Armed::Job& job) { return job.job == this; });
    if (same != a.jobs.end())
        same->cancel = std::move(cancel);
    else
        a.jobs.push_back({this, std::move(cancel)});
}

void ExitCancel::disarm()
{
    Armed& a = armed();
    std::unique_lock lock(a.mutex);
    std::erase_if(a.jobs, [&](const Armed::Job& job) { return job.job == this; });
    a.cancelled.wait(lock, [&] { return a.cancelling != this || a.exitThread == std::this_thread::get_id(); });
}

} // namespace ql

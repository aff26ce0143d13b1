#pragma once
// A native thread with a chosen stack size, a Windows-like suspend count and the per-thread
// facilities that the suite's worker threads use: thread ids, priorities, CPU times.
//
// Linux cannot stop another thread at an arbitrary instruction, so suspension is cooperative:
// a thread is created suspended and runs its routine only once its count reaches 0; a later
// Suspend() takes effect when the thread itself calls checkpoint().
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include <pthread.h>

#include "platform/base/export.h"

namespace ql {

using ThreadId = uint32_t;
QLP_API ThreadId currentThreadId();

// Windows thread priority levels, as the suite passes them.
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

class QLP_API Thread {
public:
    // Starts a thread that waits, suspended, until resume(). Throws std::system_error when the
    // system refuses a thread.
    Thread(std::function<uint32_t()> routine, size_t stackBytes);
    // Joins the thread: its routine must end first (the owner's duty). A thread that never left
    // suspension is released without running its routine.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Previous suspend counts, as ResumeThread / SuspendThread answer them.
    uint32_t resume();
    uint32_t suspend();
    // Called on the thread itself: blocks while the suspend count is above 0.
    void checkpoint();

    ThreadId id() const; // kernel thread id, known once the thread has started
    uint32_t suspendCount() const;
    bool finished() const;
    bool waitFinished(uint32_t timeoutMs);
    uint32_t exitCode() const;

    bool setPriority(int priority);
    int priority() const;
    // 100-ns units, 0 when unavailable.
    uint64_t kernelTime() const;
    uint64_t userTime() const;

private:
    static void* entry(void* self);

    std::function<uint32_t()> m_routine;
    pthread_t m_thread{};
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    uint32_t m_suspendCount = 1;
    ThreadId m_id = 0;
    bool m_started = false;
    bool m_finished = false;
    bool m_cancelled = false;
    uint32_t m_exitCode = 0;
};

// Runs on the calling thread when it enters and leaves a COM-style apartment. The object layer
// installs its own; without one, entering only marks the thread.
using ApartmentHook = void (*)();
QLP_API void setApartmentHooks(ApartmentHook enter, ApartmentHook leave);
QLP_API void enterApartment();
QLP_API void leaveApartment();
QLP_API bool inApartment();

} // namespace ql

/*
 * Runs a routine on a pthread behind a cooperative suspend count, with each flag and count guarded
 * by m_lock and signalled on m_cv. The constructor blocks until entry has stored the kernel thread
 * id. entry then waits in checkpoint until resume brings the count from its initial 1 down to 0,
 * and then runs the routine unless the destructor cancelled it first. Priorities become nice
 * values set on the thread id, CPU times come from the thread's /proc stat line, and apartment
 * entry is tracked by a per-thread depth with optional global hooks.
 */
#include "platform/kernel/thread.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ql {

ThreadId currentThreadId() { return static_cast<ThreadId>(syscall(SYS_gettid)); }

Thread::Thread(std::function<uint32_t()> routine, size_t stackBytes) : m_routine(std::move(routine))
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackBytes)
        pthread_attr_setstacksize(&attr, stackBytes);
    const int err = pthread_create(&m_thread, &attr, &Thread::entry, this);
    pthread_attr_destroy(&attr);
    if (err)
        throw std::system_error(err, std::generic_category(), "pthread_create");
    std::unique_lock lock(m_lock);
    // After this wait, id() returns the real thread id rather than 0.
    m_cv.wait(lock, [this] { return m_started; });
}

Thread::~Thread()
{
    {
        std::lock_guard lock(m_lock);
        // Only a thread still held in suspension is cancelled: dropping the count to 0 wakes
        // checkpoint, and entry then skips the routine. A running routine must end by itself
        // before the join returns.
        if (m_suspendCount > 0 && !m_finished) {
            m_cancelled = true;
            m_suspendCount = 0;
        }
    }
    m_cv.notify_all();
    pthread_join(m_thread, nullptr);
}

void* Thread::entry(void* p)
{
    auto* self = static_cast<Thread*>(p);
    {
        std::lock_guard lock(self->m_lock);
        self->m_id = currentThreadId();
        self->m_started = true;
    }
    self->m_cv.notify_all();
    self->checkpoint();
    bool cancelled;
    {
        std::lock_guard lock(self->m_lock);
        cancelled = self->m_cancelled;
    }
    // A cancelled thread never runs its routine and reports exit code 0.
    const uint32_t code = cancelled ? 0 : self->m_routine();
    {
        std::lock_guard lock(self->m_lock);
        self->m_exitCode = code;
        self->m_finished = true;
    }
    self->m_cv.notify_all();
    return nullptr;
}

uint32_t Thread::resume()
{
    std::lock_guard lock(m_lock);
    const uint32_t previous = m_suspendCount;
    // Resuming at count 0 returns 0 and changes nothing; from 2 it returns 2 and leaves 1 without
    // waking anyone.
    if (m_suspendCount > 0 && --m_suspendCount == 0)
        m_cv.notify_all();
    return previous;
}

uint32_t Thread::suspend()
{
    std::lock_guard lock(m_lock);
    return m_suspendCount++;
}

void Thread::checkpoint()
{
    std::unique_lock lock(m_lock);
    m_cv.wait(lock, [this] { return m_suspendCount == 0; });
}

ThreadId Thread::id() const
{
    std::lock_guard lock(m_lock);
    return m_id;
}

uint32_t Thread::suspendCount() const
{
    std::lock_guard lock(m_lock);
    return m_suspendCount;
}

bool Thread::finished() const
{
    std::lock_guard lock(m_lock);
    return m_finished;
}

bool Thread::waitFinished(uint32_t timeoutMs)
{
    std::unique_lock lock(m_lock);
    // This value waits with no time limit.
    if (timeoutMs == 0xFFFFFFFFu) {
        m_cv.wait(lock, [this] { return m_finished; });
        return true;
    }
    // wait_for returns the predicate, so a timeout before the routine ends gives false.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_finished; });
}

uint32_t Thread::exitCode() const
{
    std::lock_guard lock(m_lock);
    return m_exitCode;
}

namespace {

// Windows levels against nice values; raising above normal needs CAP_SYS_NICE.
struct PriorityLevel {
    int level;
    int nice;
};
constexpr PriorityLevel kLevels[] = {
    {THREAD_PRIORITY_TIME_CRITICAL, -20}, {THREAD_PRIORITY_HIGHEST, -10},
    {THREAD_PRIORITY_ABOVE_NORMAL, -5},   {THREAD_PRIORITY_NORMAL, 0},
    {THREAD_PRIORITY_BELOW_NORMAL, 5},    {THREAD_PRIORITY_LOWEST, 10},
    {THREAD_PRIORITY_IDLE, 19},
};

// utime and stime of a thread from /proc, in clock ticks.
bool threadTimes(ThreadId tid, uint64_t& user, uint64_t& system)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/stat", tid);
    FILE* f = std::fopen(path, "r");
    if (!f)
        return false;
    char buf[1024];
    // At most 1023 bytes are read, leaving room for the terminator written next.
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name may hold blanks and parentheses: fields follow the last ')'.
    const char* p = nullptr;
    for (size_t i = n; i-- > 0;)
        if (buf[i] == ')') {
            p = buf + i + 1;
            break;
        }
    if (!p)
        return false;
    unsigned long long ut = 0, st = 0;
    // After ')': state(3) ... utime is field 14, stime 15 of the whole line.
    if (std::sscanf(p, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) != 2)
        return false;
    user = ut;
    system = st;
    return true;
}

uint64_t ticksTo100ns(uint64_t ticks)
{
    const long hz = sysconf(_SC_CLK_TCK);
    // With hz 100 each tick is 100000 units, so 5 ticks give 500000 (50 ms); an unusable hz gives
    // 0.
    return hz > 0 ? ticks * (10000000ull / static_cast<uint64_t>(hz)) : 0;
}

} // namespace

bool Thread::setPriority(int priority)
{
    // Only listed levels are accepted, and any other value returns false without touching the
    // thread.
    for (const auto& level : kLevels)
        if (level.level == priority)
            return setpriority(PRIO_PROCESS, id(), level.nice) == 0;
    return false;
}

int Thread::priority() const
{
    // -1 is a valid nice value, so errno is cleared to tell it apart from a failure.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id());
    if (nice == -1 && errno != 0)
        return THREAD_PRIORITY_ERROR_RETURN;
    int best = THREAD_PRIORITY_NORMAL, bestDistance = 100;
    for (const auto& level : kLevels) {
        const int distance = std::abs(level.nice - nice);
        // The nearest nice value wins and ties keep the earlier entry: nice 3 maps to BELOW_NORMAL
        // (distance 2), and nice 15 maps to IDLE (4 against LOWEST's 5).
        if (distance < bestDistance) {
            best = level.level;
            bestDistance = distance;
        }
    }
    return best;
}

uint64_t Thread::kernelTime() const
{
    uint64_t user = 0, system = 0;
    return threadTimes(id(), user, system) ? ticksTo100ns(system) : 0;
}

uint64_t Thread::userTime() const
{
    uint64_t user = 0, system = 0;
    return threadTimes(id(), user, system) ? ticksTo100ns(user) : 0;
}

namespace {
// The hooks are atomic because one thread may install them while others enter or leave.
std::atomic<ApartmentHook> g_enter{nullptr};
std::atomic<ApartmentHook> g_leave{nullptr};
thread_local int t_apartmentDepth = 0;
} // namespace

void setApartmentHooks(ApartmentHook enter, ApartmentHook leave)
{
    g_enter = enter;
    g_leave = leave;
}

void enterApartment()
{
    // The depth rises before the hook runs, so inApartment is already true inside it.
    ++t_apartmentDepth;
    if (ApartmentHook hook = g_enter.load())
        hook();
}

void leaveApartment()
{
    // A leave without a matching enter is ignored, and the hook runs while the depth still counts
    // this apartment.
    if (t_apartmentDepth == 0)
        return;
    if (ApartmentHook hook = g_leave.load())
        hook();
    --t_apartmentDepth;
}

bool inApartment() { return t_apartmentDepth > 0; }

} // namespace ql

#pragma once
// A call made on a thread of its own that the test expects to block. The thread signals just
// before it makes the call, so "it has not returned" means the call blocked, not that the thread
// was never scheduled.
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace qltest {

class BlockingCall {
public:
    explicit BlockingCall(std::function<void()> call)
        : m_thread([this, call = std::move(call)] {
              m_started.set_value();
              call();
              m_done = true;
          })
    {
    }
    ~BlockingCall() { join(); }
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    // True when the thread reached the call and the call has still not returned after settle.
    bool blocked(std::chrono::milliseconds settle = std::chrono::milliseconds(20))
    {
        if (m_startedFuture.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return false;
        std::this_thread::sleep_for(settle);
        return !m_done;
    }
    bool done() const { return m_done; }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::promise<void> m_started;
    std::future<void> m_startedFuture = m_started.get_future();
    std::atomic<bool> m_done{false};
    std::thread m_thread; // last: starts once the members it uses exist
};

// The calling thread's kernel id, for a thread the test does not own to hand to waitUntilAsleep.
inline pid_t currentThreadId() { return pid_t(::syscall(SYS_gettid)); }

// Waits up to 10 s until thread tid of this process sleeps in the kernel (waiting on a lock, a
// condition or a device) instead of running. Pairs with a signal the thread gives just before
// the wait under test, so "asleep" means it reached that wait. False when it never sleeps.
inline bool waitUntilAsleep(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // "tid (name) state ...": the name may hold spaces and parentheses.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            return false;
        if (stat[close + 2] == 'S' || stat[close + 2] == 'D')
            return true;
        std::this_thread::yield();
    }
    return false;
}

} // namespace qltest

#pragma once
// A call made on a thread of its own that the test expects to block. The thread signals just
// before it makes the call, so "it has not returned" means the call blocked, not that the thread
// was never scheduled.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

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

} // namespace qltest

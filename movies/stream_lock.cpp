/*
 * Recursive lock kept as an owner thread id and a depth under a mutex; waiters sleep on a
 * condition variable until the depth falls to zero.
 */
#include "movies/stream_lock.h"

void cStreamLock::Lock()
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock guard(m_mutex);
    if (m_depth > 0 && m_owner == me) {
        ++m_depth;
        return;
    }
    m_free.wait(guard, [this] { return m_depth == 0; });
    m_owner = me;
    m_depth = 1;
}

bool cStreamLock::Unlock()
{
    std::unique_lock guard(m_mutex);
    if (m_depth == 0 || m_owner != std::this_thread::get_id())
        return false;
    if (--m_depth == 0) {
        m_owner = {};
        // Released before notifying, so the woken waiter can take the mutex at once.
        guard.unlock();
        m_free.notify_one();
    }
    return true;
}

bool cStreamLock::HeldByMe() const
{
    std::lock_guard guard(m_mutex);
    return m_depth > 0 && m_owner == std::this_thread::get_id();
}

#pragma once
// The buffer lock of one movie stream: recursive, so the thread that holds it may enter it again
// (a seek that saves a frame, a reader that locks around a seek). Unlike a bare recursive mutex,
// an Unlock from a thread that does not hold the lock is refused instead of corrupting the lock:
// the lock exports take the stream from callers we do not control.
#include <condition_variable>
#include <mutex>
#include <thread>

class cStreamLock {
public:
    cStreamLock() = default;
    cStreamLock(const cStreamLock&) = delete;
    cStreamLock& operator=(const cStreamLock&) = delete;

    void Lock();
    // False (and nothing changes) when the calling thread does not hold the lock.
    bool Unlock();
    // True when the calling thread holds the lock.
    bool HeldByMe() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner{};
    unsigned m_depth = 0;
};

// Scoped Lock / Unlock.
class cStreamLockGuard {
public:
    explicit cStreamLockGuard(cStreamLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~cStreamLockGuard() { m_lock.Unlock(); }
    cStreamLockGuard(const cStreamLockGuard&) = delete;
    cStreamLockGuard& operator=(const cStreamLockGuard&) = delete;

private:
    cStreamLock& m_lock;
};

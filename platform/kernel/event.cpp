/*
 * Implements events as a state flag plus an intrusive list of waiter links, all guarded by one
 * process-wide mutex. A waiting thread keeps one EventLink per event on its own stack, puts them
 * on each event's list and sleeps on its own condition variable. set wakes every linked waiter.
 * pulse also records the event's index in each waiter, so the wake-up still counts after the
 * immediate clear. Event::wait is waitForAny over a single event.
 */
#include "platform/kernel/event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ql {

namespace {
// One lock for all events keeps wait-any free of lock-order problems; events are few and the
// critical sections short.
std::mutex& kernelLock()
{
    static std::mutex lock;
    return lock;
}
// Means "no hit", both as a scan result and in EventWaiter::pulsed.
constexpr size_t kNone = SIZE_MAX;
} // namespace

struct EventWaiter {
    std::condition_variable cv;
    size_t pulsed = kNone; // lowest index delivered by a pulse while registered
};

// A waiter's place in one event's list, on the waiting thread's stack.
struct EventLink {
    EventWaiter* waiter = nullptr;
    size_t index = 0; // of the event in the waiter's list
    EventLink* prev = nullptr;
    EventLink* next = nullptr;
};

Event::Event(bool initiallySet) : m_set(initiallySet) {}

Event::~Event() = default;

void Event::set()
{
    std::lock_guard lock(kernelLock());
    m_set = true;
    for (EventLink* link = m_waiters; link; link = link->next)
        link->waiter->cv.notify_one();
}

void Event::reset()
{
    std::lock_guard lock(kernelLock());
    m_set = false;
}

void Event::pulse()
{
    std::lock_guard lock(kernelLock());
    m_set = false;
    for (EventLink* link = m_waiters; link; link = link->next) {
        // Keeps the lowest pulsed index, so a waiter pulsed on events 3 and then 1 answers 1.
        link->waiter->pulsed = std::min(link->waiter->pulsed, link->index);
        link->waiter->cv.notify_one();
    }
}

bool Event::isSet() const
{
    std::lock_guard lock(kernelLock());
    return m_set;
}

uint32_t Event::wait(uint32_t timeoutMs)
{
    Event* self = this;
    return waitForAny(&self, 1, timeoutMs);
}

uint32_t waitForAny(Event* const* events, size_t count, uint32_t timeoutMs)
{
    if (!events || count == 0 || count > MAXIMUM_WAIT_OBJECTS)
        return WAIT_FAILED;
    for (size_t i = 0; i < count; ++i)
        if (!events[i])
            return WAIT_FAILED;

    std::unique_lock lock(kernelLock());
    EventWaiter waiter;
    auto signalled = [&]() -> size_t {
        // The scan stops at the pulsed index. Example: with event 2 set and index 1 pulsed, the
        // answer is 1, because neither event 0 nor event 1 is set.
        for (size_t i = 0; i < count && i < waiter.pulsed; ++i)
            if (events[i]->m_set)
                return i;
        return waiter.pulsed;
    };

    size_t hit = signalled();
    // A zero time-out answers from the current state without linking, so no pulse can reach it.
    if (hit != kNone || timeoutMs == 0)
        return hit == kNone ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<uint32_t>(hit);

    // The links live in a fixed array in this frame, which is why waiting allocates nothing and
    // why count is capped at MAXIMUM_WAIT_OBJECTS.
    EventLink links[MAXIMUM_WAIT_OBJECTS];
    for (size_t i = 0; i < count; ++i) {
        EventLink& link = links[i];
        // Each link goes at the head of its event's list.
        link = {&waiter, i, nullptr, events[i]->m_waiters};
        if (link.next)
            link.next->prev = &link;
        events[i]->m_waiters = &link;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while ((hit = signalled()) == kNone) {
        if (timeoutMs == INFINITE)
            waiter.cv.wait(lock);
        else if (waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last check after the time-out, so a signal that races the deadline is still
            // reported.
            hit = signalled();
            break;
        }
    }

    // Every link is unhooked before returning, because otherwise the lists would keep pointers
    // into this finished frame.
    for (size_t i = 0; i < count; ++i) {
        EventLink& link = links[i];
        (link.prev ? link.prev->next : events[i]->m_waiters) = link.next;
        if (link.next)
            link.next->prev = link.prev;
    }
    return hit == kNone ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<uint32_t>(hit);
}

} // namespace ql
